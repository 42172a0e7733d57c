#pragma once
#include <map>
#include <string>
#include <vector>

// Coding-parameter attributes of the encode driver, as "Name=value" or
// "Name:C<n>=value" (component-specific). A value is a list of records: "{a,b},{c,d}"
// or "a,b" (one field per record). Size attributes begin with 'S', coding attributes
// with 'C', 'Q' or 'R'.
namespace j2k {

class J2kParams {
 public:
  enum class Group { Size, Coding };
  explicit J2kParams(Group group) : group_(group) {}

  /// Parses an attribute of this group. Returns true when the name belongs to the group
  /// (the string is then consumed); *bad is set when its value is malformed.
  bool parse(const std::string& text, bool* bad);

  /// Sets an attribute as parse() would (no checks beyond the syntax).
  void set(const std::string& text);

  /// True when the attribute was given, for the component or for all components.
  bool has(const std::string& name, int component = -1) const;
  /// Records of the attribute for the component (falls back to all components).
  const std::vector<std::vector<std::string>>* records(const std::string& name,
                                                       int component = -1) const;
  /// The record that applies to the component: its own entry, else record `component`
  /// of the general entry (the last one repeating).
  const std::vector<std::string>* componentRecord(const std::string& name, int component) const;

  bool getInt(const std::string& name, int component, int field, int* value) const;
  bool getReal(const std::string& name, int component, int field, double* value) const;
  /// yes/no attributes; false when absent.
  bool getBool(const std::string& name, int component, bool* value) const;

  /// All attributes as text, one per line, in name order.
  std::string text() const;

 private:
  bool known(const std::string& name) const;

  Group group_;
  // name -> component (-1 for all) -> records
  std::map<std::string, std::map<int, std::vector<std::vector<std::string>>>> values_;
};

}  // namespace j2k
