// What the browser hands over for one download, as it travels from the bridge to the window.
//
// AddRequest holds the six texts of one hand-over in their fixed order (the bridge reads it,
// server/add_request.h); BrowserHeaders holds the three of them that go into the requests made
// for the address (net/request.h keeps them per address).
#pragma once

#include <string>

namespace ostrel {

struct AddRequest {
    std::string url;
    std::string file_name;
    std::string description;
    std::string referrer;
    std::string cookies;
    std::string user_agent;

    bool operator==(const AddRequest&) const = default;
};

struct BrowserHeaders {
    std::string referrer;
    std::string cookies;
    std::string user_agent;
};

}  // namespace ostrel
