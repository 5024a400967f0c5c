// Documents written by the builder from description text, for the fixtures
// that describe their documents rather than spell out records.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "builder/docmodel.h"

namespace tvl::common {

// Parses `json` as if read from the file `where` (picture names resolve
// beside it), builds the model, lets `tweak` change it, and writes the
// document into *bytes; *model (when given) keeps the model as written.
// False with *error when the builder refuses the description.
bool BuildDescribed(const std::string& json, const std::string& where, std::vector<uint8_t>* bytes,
                    std::string* error, const std::function<void(builder::Model&)>& tweak = {},
                    builder::Model* model = nullptr);

}  // namespace tvl::common
