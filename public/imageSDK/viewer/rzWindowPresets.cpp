#include "public/imageSDK/viewer/rzWindowPresets.h"

namespace rzImageSDK {

namespace {

struct Row {
  const char* name;
  float level;
  float width;
};

// The CT names are padded to one length, as the menus show them. The abdomen preset is a
// soft-tissue window (a lung-type window would hide the organs it is named for).
const Row kCT[] = {
    {"Chest   (Num 1)", 40, 400}, {"Lung    (Num 2)", -600, 1500}, {"Bone    (Num 3)", 480, 2500},
    {"Liver   (Num 4)", 90, 150}, {"Brain   (Num 5)", 40, 80},     {"Abdomen (Num 6)", 40, 400},
    {"Vessel  (Num 7)", 40, 500}, {"Spine   (Num 8)", 700, 4000},  {"Angio   (Num 9)", 300, 600},
};
const Row kPT[] = {
    {"10K", 5000, 10000},  {"20K", 10000, 20000},   {"40K", 20000, 40000},
    {"80K", 40000, 80000}, {"160K", 80000, 160000}, {"320K", 160000, 320000},
};
const Row kOther[] = {
    {"20/40", 20, 40},         {"40/80", 40, 80},         {"80/160", 80, 160},
    {"160/320", 160, 320},     {"320/640", 320, 640},     {"640/1280", 640, 1280},
    {"1280/2560", 1280, 2560}, {"2560/5120", 2560, 5120},
};

template <size_t N>
void append(const Row (&rows)[N], std::vector<rzWindowPreset>* list) {
  for (const Row& r : rows) list->push_back({r.name, r.width, r.level});
}

}  // namespace

void fillWindowPresets(int modality, std::vector<rzWindowPreset>* list) {
  if (!list) return;
  list->clear();
  if (modality == 0)
    append(kCT, list);
  else if (modality == 1)
    append(kPT, list);
  else
    append(kOther, list);
}

}  // namespace rzImageSDK
