// Names in code page 437 and in UTF-8.
#include "config/name_forms.h"

#include <algorithm>

namespace {

NameField fieldOf(std::string_view bytes) {
  NameField field;
  field.fill(' ');
  // A 30-byte name is cut to its first 25; a 5-byte one keeps 20 of the spaces filled in above.
  std::copy_n(bytes.begin(), std::min(bytes.size(), field.size()), field.begin());
  return field;
}

std::string withoutTrailingSpaces(std::string text) {
  // For an empty or all-space text the search gives npos, and npos + 1 wraps to 0, so everything
  // is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

NameForms nameFromCp437(std::string_view name) {
  return NameForms{fieldOf(name), true, withoutTrailingSpaces(host::cp437ToUtf8(name))};
}

NameForms nameFromUtf8(std::string_view name, const host::Cp437Conversion& conversion) {
  NameForms forms;
  forms.inCp437 = conversion.converted;
  // Without a conversion the field is all spaces, as for an empty name; only inCp437 tells the two
  // apart.
  forms.cp437 = fieldOf(conversion.converted ? std::string_view(conversion.text) : std::string_view());
  forms.utf8 = withoutTrailingSpaces(std::string(name));
  return forms;
}
