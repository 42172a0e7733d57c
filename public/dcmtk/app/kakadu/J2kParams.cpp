/*
 * Checks textual "Name=value" attributes against a table of known names and field kinds, and keeps
 * the accepted ones as strings. parse() finds the name in the table of the object's group, splits
 * the value into records, checks each field and only then stores the result in values_, under the
 * name and a component number. The getters go through componentRecord() to pick one record and
 * convert the text to a number at each read. Component -1 stands for the general entry, which
 * lookups fall back on when a component has no entry of its own.
 */
#include "public/dcmtk/app/kakadu/J2kParams.h"

#include <cstdlib>

#include "public/dcmtk/app/kakadu/J2kParse.h"

namespace j2k {
namespace {

// The length of type is also the number of fields a record must have, so "II" asks for two
// integers in each record.
struct Kind {
  const char* name;
  const char* type;  // per field: I integer, F real, B yes/no, O progression order
};

const Kind kSizeKinds[] = {
    {"Sdims", "II"},    {"Sprecision", "I"}, {"Ssigned", "B"},     {"Ssampling", "II"},
    {"Stiles", "II"},   {"Sorigin", "II"},   {"Stile_origin", "II"}, {"Scomponents", "I"},
};
const Kind kCodingKinds[] = {
    {"Creversible", "B"}, {"Qstep", "F"},         {"Clayers", "I"}, {"Clevels", "I"},
    {"Cycc", "B"},        {"Cblk", "II"},         {"Corder", "O"},  {"Cband_weights", "F"},
    {"Clev_weights", "F"}, {"Rshift", "I"},
};

// A name from the other group's table is not found here: "Clayers" gives null when group is Size.
const Kind* findKind(const std::string& name, J2kParams::Group group) {
  if (group == J2kParams::Group::Size) {
    for (const Kind& k : kSizeKinds)
      if (name == k.name) return &k;
  } else {
    for (const Kind& k : kCodingKinds)
      if (name == k.name) return &k;
  }
  return nullptr;
}

// Splits "{a,b},{c,d}" or "a,b" into records.
bool splitRecords(const std::string& value, std::vector<std::vector<std::string>>* out) {
  out->clear();
  if (value.empty()) return false;
  // Without braces each field becomes a record of its own, so "8,12" gives two records of one
  // field. A two-field attribute such as Sdims therefore needs braces, or parse() rejects it on
  // the field count.
  if (value[0] != '{') {
    for (const std::string& field : splitList(value, ',')) {
      if (field.empty()) return false;
      out->push_back({field});
    }
    return true;
  }
  size_t pos = 0;
  // Each pass takes one "{...}" group and the comma after it. In "{512,256},{256,128}" the first
  // close is at 8, pos moves to 9, the comma is skipped and the next group starts at 10.
  while (pos < value.size()) {
    if (value[pos] != '{') return false;
    size_t close = value.find('}', pos);
    if (close == std::string::npos) return false;
    std::vector<std::string> fields = splitList(value.substr(pos + 1, close - pos - 1), ',');
    for (const std::string& f : fields)
      if (f.empty()) return false;
    out->push_back(fields);
    pos = close + 1;
    if (pos < value.size()) {
      if (value[pos] != ',') return false;
      ++pos;
      // A comma must be followed by another group, so "{1,2}," fails here instead of ending the
      // loop as a success.
      if (pos >= value.size()) return false;
    }
  }
  return true;
}

// The parsed numbers are dropped: this only proves that the later conversion in getInt() or
// getReal() will succeed for a field of that kind.
bool checkField(char type, const std::string& f) {
  double d;
  int i;
  switch (type) {
    case 'I':
      return parseInt(f, &i);
    case 'F':
      return parseReal(f, &d);
    case 'B':
      return f == "yes" || f == "no";
    case 'O':
      return f == "LRCP" || f == "RLCP" || f == "RPCL" || f == "PCRL" || f == "CPRL";
  }
  return false;
}

}  // namespace

bool J2kParams::known(const std::string& name) const { return findKind(name, group_) != nullptr; }

// There are three outcomes: false when the text has no name before '=' or the name is not in this
// group, true with *bad set when the name is known but the rest is malformed, and true with *bad
// clear when the value was stored.
bool J2kParams::parse(const std::string& text, bool* bad) {
  *bad = false;
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  std::string name = text.substr(0, eq);
  int component = -1;
  size_t colon = name.find(':');
  // The suffix must be cut off before the table lookup, which knows bare names only.
  // "Sprecision:C2" becomes name "Sprecision" and component 2.
  if (colon != std::string::npos) {
    std::string suffix = name.substr(colon + 1);
    name.erase(colon);
    if (suffix.size() < 2 || suffix[0] != 'C' || !parseInt(suffix.substr(1), &component) ||
        component < 0) {
      // A faulty suffix counts as a bad value only if the name is ours; otherwise the text is
      // reported as not belonging to this group.
      if (!known(name)) return false;
      *bad = true;
      return true;
    }
  }
  const Kind* kind = findKind(name, group_);
  if (!kind) return false;
  std::vector<std::vector<std::string>> recs;
  if (!splitRecords(text.substr(eq + 1), &recs)) {
    *bad = true;
    return true;
  }
  size_t nTypes = std::char_traits<char>::length(kind->type);
  for (const auto& r : recs) {
    // Weights take any number of records of one value; others a fixed field count.
    if (r.size() != nTypes) {
      *bad = true;
      return true;
    }
    for (size_t i = 0; i < r.size(); ++i) {
      if (!checkField(kind->type[i], r[i])) {
        *bad = true;
        return true;
      }
    }
  }
  // Stored only after all records have passed, so a malformed value leaves an earlier one intact.
  // A repeated attribute replaces the earlier records for the same component and does not add to
  // them.
  values_[name][component] = recs;
  return true;
}

void J2kParams::set(const std::string& text) {
  bool bad = false;
  parse(text, &bad);
}

bool J2kParams::has(const std::string& name, int component) const {
  return records(name, component) != nullptr;
}

// The pointer refers to storage inside values_, so parsing the same name and component again
// changes or invalidates what it points at.
const std::vector<std::vector<std::string>>* J2kParams::records(const std::string& name,
                                                                int component) const {
  auto it = values_.find(name);
  if (it == values_.end()) return nullptr;
  auto own = it->second.find(component);
  if (own != it->second.end()) return &own->second;
  auto all = it->second.find(-1);
  if (all != it->second.end()) return &all->second;
  return nullptr;
}

// A component's own entry supplies its first record, whatever the component number. The general
// entry is indexed by component: with "Sprecision=8,12", component 0 gets 8, component 1 gets 12
// and component 5 also gets 12.
const std::vector<std::string>* J2kParams::componentRecord(const std::string& name,
                                                           int component) const {
  auto it = values_.find(name);
  if (it == values_.end()) return nullptr;
  auto own = it->second.find(component);
  if (own != it->second.end() && !own->second.empty()) return &own->second.front();
  auto all = it->second.find(-1);
  if (all == it->second.end() || all->second.empty()) return nullptr;
  // Component -1 asks for the general value and takes record 0. Clamping to the last record is
  // what makes it repeat; the list is known to be non-empty here, so size() - 1 cannot wrap.
  size_t i = component < 0 ? 0 : static_cast<size_t>(component);
  if (i >= all->second.size()) i = all->second.size() - 1;
  return &all->second[i];
}

// Fields count from 0. The result is false when there is no record, the record is too short or the
// text is not an integer, and *value is then left as it was, so a caller can preset a default.
bool J2kParams::getInt(const std::string& name, int component, int field, int* value) const {
  const std::vector<std::string>* r = componentRecord(name, component);
  if (!r || field >= static_cast<int>(r->size())) return false;
  return parseInt((*r)[static_cast<size_t>(field)], value);
}

bool J2kParams::getReal(const std::string& name, int component, int field, double* value) const {
  const std::vector<std::string>* r = componentRecord(name, component);
  if (!r || field >= static_cast<int>(r->size())) return false;
  return parseReal((*r)[static_cast<size_t>(field)], value);
}

bool J2kParams::getBool(const std::string& name, int component, bool* value) const {
  const std::vector<std::string>* r = componentRecord(name, component);
  if (!r || r->empty()) return false;
  *value = (*r)[0] == "yes";
  return true;
}

// Braces are written even for single fields, so a list given as "8,12" comes out as "{8},{12}",
// which parse() reads back into the same records. Within a name the general entry comes first,
// because -1 sorts before the component numbers.
std::string J2kParams::text() const {
  std::string out;
  for (const auto& [name, byComp] : values_) {
    for (const auto& [comp, recs] : byComp) {
      out += name;
      if (comp >= 0) out += ":C" + std::to_string(comp);
      out += '=';
      for (size_t i = 0; i < recs.size(); ++i) {
        if (i) out += ',';
        out += '{';
        for (size_t j = 0; j < recs[i].size(); ++j) {
          if (j) out += ',';
          out += recs[i][j];
        }
        out += '}';
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace j2k
