#pragma once
// What a module tells the description builder about itself: the vendor and
// model names and the tool tip of its generated description's root element.
#include <string>

namespace GenTL::Producer {

struct RegisterDescriptionInfo {
    std::string vendor_name;
    std::string model_name;
    std::string tooltip; // empty: the model name is used
};

} // namespace GenTL::Producer
