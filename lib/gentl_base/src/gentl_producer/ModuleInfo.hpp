#pragma once
// Answers of the three module info commands over the backend's records, and
// the producer's own module file, which is part of the transport-layer answers.
#include "Error.hpp"
#include "ModuleRecords.hpp"
#include "gentl_base/GenTL.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace GenTL::Producer {

// Each picks the value of the command and hands it to a typed info writer.
// A command not answered gives -1003 with an empty message and writes nothing.
Error query_tl_info(const TransportLayerInfo& info, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize);
Error query_interface_info(const InterfaceInfo& info, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize);
Error query_device_info(const DeviceInfo& info, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize);

// Full path of the producer's own module file in the file-system encoding
// (on Windows its code page, or UTF-8 where a character has no form there);
// empty when it cannot be found. Asked anew on every call.
std::string module_path();
// The last element of module_path().
std::string module_file_name();
// The record's id, '@', then module_path().
std::string make_tl_id(const TransportLayerInfo& info);
// A UTF-16 text in the file-system encoding (UTF-8 where it has no exact
// form there); an unpaired surrogate gives an empty result, never an exception.
std::string to_narrow(std::u16string_view text);

} // namespace GenTL::Producer
