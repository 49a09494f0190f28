#pragma once

#include <string>

namespace morvanta {

// An image carried between formats: its MIME type and its bytes.
struct CoverPicture {
    std::string mime_type;
    std::string data;
};

} // namespace morvanta
