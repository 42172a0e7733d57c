/*
 * Connects the screens' links and opens the patient list with them.
 */
#include "application/startup/appScreens.h"

#include "application/browse/patientList.h"

appScreens::appScreens() : links_(&dicom_, &cloud_, this) {}

ge::Scene* appScreens::createHomeScene() { return patientList::createScene(links_); }
