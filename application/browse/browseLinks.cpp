/*
 * Holds the one shared set of links, made on first use.
 */
#include "application/browse/browseLinks.h"

browseLinks& browseLinks::get() {
  static browseLinks links;
  return links;
}
