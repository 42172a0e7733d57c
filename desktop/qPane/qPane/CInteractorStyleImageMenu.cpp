// The context menus of CInteractorStyleImage, by view kind.
#include <cstring>
#include <initializer_list>

#include "desktop/qPane/qPane/CInteractorStyleImage.h"
#include "desktop/qPane/qPane/CTavoViewObject.h"

namespace {

// One entry of a group: a command, a separator, or a submenu of commands (and separators).
// A separator repeats the entry before it on its level, unless it names the entry it
// repeats.
struct MenuEntry {
  const char* name;  // null: separator
  int code;
  std::initializer_list<MenuEntry> submenu;
  bool separator = false;
};

using Group = std::initializer_list<MenuEntry>;

// Fills the code field of separator rows. append never reads it there, because a separator copies
// its code from the entry before it.
constexpr int kSep = 0;

// Separators close a group so that groups can be chained; this last row becomes a copy of
// "Coronal" with code 1014, marked as a separator.
const Group kOrientation = {{"Axial", 1012, {}}, {"Sagittal", 1013, {}},
                            {"Coronal", 1014, {}}, {nullptr, kSep, {}}};
const Group kDisplay = {{"2D Image", 1015, {}}, {"Slab Image", 1016, {}}, {nullptr, kSep, {}}};
const Group kSelection = {{"Selector", 1006, {}}, {nullptr, kSep, {}}};
// The -1 of a submenu header is a placeholder that append replaces. "Rotate Image" follows "Change
// Window Level", so it gets code 1008, and the closing separator then copies both that name and
// 1008.
const Group kTools = {{"Zoom In/Out", 1010, {}},
                      {"Move Image", 1011, {}},
                      {"Reset View", 1009, {}},
                      {"Change Window Level", 1008, {}},
                      {"Rotate Image",
                       -1,
                       {{"Rotate", 1023, {}}, {"FlipX", 1025, {}}, {"FlipY", 1026, {}}}},
                      {nullptr, kSep, {}}};
// Both top rows are headers, so they leave the last command code as it was: 1008 after kTools, or
// 1006 in kind 7, where kSelection comes right before.
const Group kLook = {
    {"Color", -1, {{"BW", 1019, {}}, {"BW Inverse", 1020, {}}, {"RainBow", 1021, {}}}},
    {"Filter",
     -1,
     {{"None", 1028, {}}, {"Mean", 1029, {}}, {"Gauss", 1030, {}}, {"Sharpen", 1031, {}}}},
    {nullptr, kSep, {}}};
const Group kPoints = {{"Pick", -1, {{"Pick Pixel", 1022, {}}}},
                       {"Seed Point", -1, {{"Set Seed Position", 1032, {}}}},
                       {nullptr, kSep, {}}};
// The separator inside the submenu works on the submenu's own level, so it repeats "Add Closed
// Polygon" with 1042 and not anything from the outer menu.
const Group kMeasurements = {
    {"ROI", -1, {{"Add Point", 1037, {}}, {"Add Line", 1038, {}}, {"Add Arrow", 1039, {}},
                 {"Add Angle", 1033, {}}, {"Add Rectangle", 1034, {}}, {"Add Ellipse", 1036, {}},
                 {"Add Circle", 1035, {}}, {"Add Polygon", 1041, {}},
                 {"Add Closed Polygon", 1042, {}}, {nullptr, kSep, {}}, {"Delete", 1046, {}},
                 {"Delete All", 1047, {}}}},
    {nullptr, kSep, {}}};
// Beyond its own command, this group sets the last command code to 1007, which the MPR or tiling
// header after it then carries.
const Group kSlicing = {{"Start Slicing", 1007, {}}, {nullptr, kSep, {}}};
const Group kReslicing = {
    {"MPR", -1, {{"Change Cross Origin", 1061, {}}, {"Rotate Axis", 1062, {}},
                 {"Increase Resample Interval", 1059, {}},
                 {"Decrease Resample Interval", 1060, {}}}}};
// The separator before "CPR" repeats "Clear Curve", an entry of the submenu after it.
const Group kCurved = {
    {"Clear Curve", 1064, {}, true},
    {"CPR", -1, {{"Draw Curve", 1063, {}}, {"Clear Curve", 1064, {}}, {"Project Max", 1065, {}},
                 {"Project Mean", 1066, {}}, {"Proejct Min", 1067, {}}, {"stretched", 1068, {}},
                 {"Straight", 1069, {}}}}};
const Group kTiling = {
    {"Image Tiling", -1, {{"1 x 1", 1048, {}}, {"2 x 2", 1049, {}}, {"3 x 2", 1050, {}},
                          {"3 x 3", 1051, {}}, {"4 x 4", 1052, {}}}}};
// Differs from kTiling by leaving out "3 x 2"; only kind 11 uses it.
const Group kTilingSquare = {
    {"Image Tiling", -1, {{"1 x 1", 1048, {}}, {"2 x 2", 1049, {}}, {"3 x 3", 1051, {}},
                          {"4 x 4", 1052, {}}}}};
const Group kLocator = {
    {"Locator", -1, {{"Create Locator", 1053, {}}, {"Delete Locator", 1054, {}},
                     {"Delete All Locator", 1056, {}}, {"Show Image CentralLine", 1057, {}},
                     {"Hide Image CentralLine", 1058, {}}}}};

// Indexed by the view kind, so the position of a row is its meaning. Kinds 3 and 10 have empty
// rows and get no entries. The order of groups matters beyond looks, since header codes depend on
// the commands that came before.
const std::initializer_list<const Group*> kMenus[12] = {
    {},
    {&kOrientation, &kDisplay, &kSelection, &kTools, &kLook, &kPoints, &kMeasurements, &kSlicing},
    {&kOrientation, &kSelection, &kTools, &kLook, &kPoints, &kMeasurements},
    {},
    {&kOrientation, &kDisplay, &kSelection, &kTools, &kLook, &kPoints, &kMeasurements, &kSlicing,
     &kTiling},
    {&kOrientation, &kSelection, &kTools, &kLook, &kPoints, &kMeasurements, &kSlicing, &kTiling},
    {&kDisplay, &kSelection, &kTools, &kLook, &kPoints, &kMeasurements, &kReslicing},
    {&kSelection, &kLook, &kPoints, &kLocator},
    {&kDisplay, &kSelection, &kTools, &kLook, &kPoints, &kMeasurements, &kSlicing, &kReslicing,
     &kCurved},
    {&kDisplay, &kSelection, &kTools, &kLook, &kPoints, &kMeasurements, &kReslicing},
    {},
    {&kSelection, &kTools, &kLook, &kPoints, &kMeasurements, &kSlicing, &kTilingSquare},
};

// Appends `e` to `level`. A separator repeats the entry before it; a submenu header takes
// the code of the last command entry of its level (`lastCode`).
void append(const MenuEntry& e, std::vector<ContextMenuItem>* level, int* lastCode) {
  ContextMenuItem item;
  if (e.separator) {
    item.code = e.code;
    // Copies at most one byte less than the field holds, so a longer name is cut and the last byte
    // keeps its initial value.
    std::strncpy(item.name, e.name, sizeof item.name - 1);
    item.separator = true;
  } else if (!e.name) {
    // A separator that comes first on its level has nothing to repeat and keeps the default code
    // and name.
    if (!level->empty()) {
      item.code = level->back().code;
      std::memcpy(item.name, level->back().name, sizeof item.name);
    }
    item.separator = true;
  } else {
    std::strncpy(item.name, e.name, sizeof item.name - 1);
    // The submenu's size decides what is a header, not the code -1.
    if (e.submenu.size() > 0) {
      item.hasSubmenu = true;
      item.code = *lastCode;
      // Each submenu starts its own count at 0, so commands inside it don't change the code that
      // later headers on the outer level receive.
      int innerCode = 0;
      for (const MenuEntry& sub : e.submenu) append(sub, &item.submenu, &innerCode);
    } else {
      item.code = e.code;
      *lastCode = e.code;
    }
  }
  // Pushed last, once the submenu is complete; the move spares copying the nested items.
  level->push_back(std::move(item));
}

}  // namespace

// Rebuilds menu_ from the kind of the object that the view's GetLast returns. Without an owner the
// old menu stays; without a view, a last object or a known kind it ends up empty.
void CInteractorStyleImage::BuildMenu() {
  if (!owner_) return;
  menu_.clear();
  CTavoViewBase* view = owner_->GetView();
  CTavoViewBase* last = view ? view->GetLast() : nullptr;
  if (!last) return;
  const int kind = last->GetKind();
  // Keeps the index inside kMenus, which has 12 rows; row 0 is not reached.
  if (kind < 1 || kind > 11) return;
  // Shared by all groups of the menu, so a header can take its code from a command in an earlier
  // group.
  int lastCode = 0;
  for (const Group* group : kMenus[kind])
    for (const MenuEntry& e : *group) append(e, &menu_, &lastCode);
}
