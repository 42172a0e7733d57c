/*
 * Hands out the three stored pointers as references once requireLink has checked them, so callers
 * need no null test.
 */
#include "application/shell/screenLinks.h"

#include "application/requireLink.h"

dicomNodeDirectory& screenLinks::dicomNodes() const {
  return requireLink(dicomNodes_, "dicomNodeDirectory");
}

cloudAccount& screenLinks::cloud() const { return requireLink(cloud_, "cloudAccount"); }

homeScreen& screenLinks::home() const { return requireLink(home_, "homeScreen"); }
