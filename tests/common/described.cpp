/*
 * Turns description JSON into document bytes through the builder's parse, model-build and write
 * steps, with an optional hook that changes the model between building and writing.
 */
#include "described.h"

#include "builder/description.h"
#include "builder/docwriter.h"

namespace tvl::common {

bool BuildDescribed(const std::string& json, const std::string& where, std::vector<uint8_t>* bytes,
                    std::string* error, const std::function<void(builder::Model&)>& tweak, builder::Model* model) {
    builder::Description description;
    builder::Model local;
    // Without a caller's model, a local one is built and then discarded after writing.
    builder::Model& m = model ? *model : local;
    if (!builder::ParseDescription(json, where, &description, error) || !builder::BuildModel(description, &m, error))
        return false;
    if (tweak) tweak(m);
    return builder::WriteDocument(m, bytes, error);
}

}  // namespace tvl::common
