// The JSON type of request and answer bodies, for code that needs it without the API client.
#pragma once

#include <nlohmann/json.hpp>

namespace lumaris {

// Request and answer bodies keep their members in the order they were written.
using Json = nlohmann::ordered_json;

}  // namespace lumaris
