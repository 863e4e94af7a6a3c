#pragma once
// Texts of any length: one made to a length for a test, and one read whole
// from an info query, in process or through a loaded producer.
#include "gentl_base/GenTL.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vd_test {

// A text of exactly `length` bytes that begins with `what`; the rest is a
// pattern in which a part taken from the wrong place shows.
inline std::string text_of_length(std::string_view what, std::size_t length)
{
    std::string text(what.substr(0, length));
    for (std::size_t i = text.size(); i < length; ++i)
        text += static_cast<char>('a' + (i * 7) % 26);
    return text;
}

// The whole text an info query (type, buffer, size) answers, however long:
// its size first, then the text. None when the query fails (a text the
// module may lack). The query answers a GenTL code, or an error object
// with ok().
template <class Query>
std::optional<std::string> whole_info_text_or_none(Query query)
{
    const auto succeeded = [](const auto& answer) {
        if constexpr (requires { answer.ok(); })
            return answer.ok();
        else
            return answer == GenTL::GC_ERR_SUCCESS;
    };
    GenTL::INFO_DATATYPE type = 0;
    std::size_t size = 0;
    if (!succeeded(query(&type, nullptr, &size)))
        return std::nullopt;
    std::string text(size, '\0');
    if (!succeeded(query(&type, text.data(), &size)))
        return std::nullopt;
    return std::string(text.c_str());
}

// The same of a text the query must answer: a failed query reads as a text
// that no module answers, so that the comparison it goes into fails.
template <class Query>
std::string whole_info_text(Query query)
{
    return whole_info_text_or_none(query).value_or("<the info query failed>");
}

} // namespace vd_test
