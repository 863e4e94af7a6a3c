#pragma once
// The capture SDK as the camera code sees it: namespace VidorraLib over the
// C table of vidorra_api.h. Header only; the library itself is loaded at run
// time, and whoever loads it binds its table once, before the first call:
//
//   auto lib = GenTL::Platform::Library::load_absolute(dir + "/KSV_VXGRB12_x64.dll");
//   VidorraLib::bind_entry(lib.symbol(VIDORRA_API_ENTRY));
//   VidorraLib::InitLibrary(0);
//
// Conventions:
// - Grabber calls report failure by their result (false, an invalid item or
//   an empty list) and set the grabber's last error (getLastError); every
//   successful call clears it. An empty list with getLastError().getCode()
//   == 0 is a real empty list.
// - Lists (dvector) and texts (dstring, dstringw) live in the SDK's task
//   memory and free themselves.
// - Property interfaces are COM style: each call returns an HRESULT
//   (negative = failure), indexes start at 1, BSTR texts handed out are
//   freed by the receiver (free_bstr or bstr_ptr). They are held through
//   smart_com; a call through an empty smart_com answers VD_E_POINTER.
// - Callbacks come on the SDK's threads (frames: the grabber's frame thread;
//   notices: the notifier thread). Grabber::stopLive, removeListener,
//   setSinkType and ~Grabber wait for a callback in progress unless called
//   from inside it. No exception leaves a callback into the SDK.
#include "vidorra_api.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace VidorraLib {

// ---------------------------------------------------------------------------
// Binding to the loaded library

namespace detail {
inline std::atomic<const vidorra_api_table*> g_api{nullptr};
inline const vidorra_api_table* api() { return g_api.load(std::memory_order_acquire); }
} // namespace detail

// Hands the table of the loaded library to the wrapper. False (and nothing
// bound) for a null table or one that is older or smaller than this header
// needs. Binding again replaces the table.
inline bool bind_api(const vidorra_api_table* table)
{
    if (table == nullptr || table->version < VIDORRA_API_VERSION || table->struct_size < sizeof(vidorra_api_table))
        return false;
    detail::g_api.store(table, std::memory_order_release);
    return true;
}
inline bool is_api_bound() { return detail::api() != nullptr; }
// Binds from the library's entry point (the address of VIDORRA_API_ENTRY,
// as a symbol look-up returns it); false for a null entry or a table the
// header cannot use.
inline bool bind_entry(void* entry)
{
    if (entry == nullptr)
        return false;
    const auto get = reinterpret_cast<vidorra_get_api_fn>(entry);
    return bind_api(get(VIDORRA_API_VERSION));
}

// ---------------------------------------------------------------------------
// Basic types

using HRESULT = int32_t;
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VD_VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VD_VARIANT_FALSE = 0;
using BSTR = char16_t*;

inline bool succeeded(HRESULT hr) { return hr >= 0; }
inline bool failed(HRESULT hr) { return hr < 0; }

struct SIZE {
    int32_t cx = 0;
    int32_t cy = 0;
    friend bool operator==(const SIZE&, const SIZE&) = default;
};

// A GUID with the layout of the C record. operator< orders by the 16 bytes
// as they lie in memory (memcmp order).
struct GUID {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    static GUID from_c(const vd_guid& g)
    {
        GUID r;
        r.data1 = g.data1;
        r.data2 = g.data2;
        r.data3 = g.data3;
        for (int i = 0; i < 8; ++i)
            r.data4[i] = g.data4[i];
        return r;
    }
    vd_guid to_c() const
    {
        vd_guid g{data1, data2, data3, {}};
        for (int i = 0; i < 8; ++i)
            g.data4[i] = data4[i];
        return g;
    }
    friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
    friend bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
    friend bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};
static_assert(sizeof(GUID) == 16 && sizeof(vd_guid) == 16);

// Converts to and from any GUID type with fields data1..data4 (such as
// GenTL::Platform::Guid).
template <class G>
G guid_cast(const GUID& g)
{
    G r{};
    r.data1 = g.data1;
    r.data2 = g.data2;
    r.data3 = g.data3;
    for (int i = 0; i < 8; ++i)
        r.data4[i] = g.data4[i];
    return r;
}
template <class G>
GUID guid_from(const G& g)
{
    GUID r;
    r.data1 = g.data1;
    r.data2 = g.data2;
    r.data3 = g.data3;
    for (int i = 0; i < 8; ++i)
        r.data4[i] = g.data4[i];
    return r;
}

// ---------------------------------------------------------------------------
// Text helpers. Converting the SDK's UTF-16 texts is the user's: the
// producer has one conversion for every text (its platform layer's), the
// simulated SDK one of its own.

namespace text {

// Braced upper-case registry form, 38 characters.
inline std::u16string guid_text(const GUID& g)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::u16string s;
    s.reserve(38);
    auto put = [&](uint64_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            s.push_back(char16_t(hex[(v >> (4 * i)) & 0xF]));
    };
    s.push_back(u'{');
    put(g.data1, 8);
    s.push_back(u'-');
    put(g.data2, 4);
    s.push_back(u'-');
    put(g.data3, 4);
    s.push_back(u'-');
    put(g.data4[0], 2);
    put(g.data4[1], 2);
    s.push_back(u'-');
    for (int i = 2; i < 8; ++i)
        put(g.data4[i], 2);
    s.push_back(u'}');
    return s;
}

// Accepts the braced and the bare form, either case.
template <class Char>
constexpr bool parse_guid(std::basic_string_view<Char> s, GUID& out)
{
    if (s.size() == 38) {
        if (s.front() != Char('{') || s.back() != Char('}'))
            return false;
        s = s.substr(1, 36);
    }
    if (s.size() != 36)
        return false;
    uint8_t bytes[16] = {};
    int n = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != Char('-'))
                return false;
            ++i;
            continue;
        }
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            const auto c = static_cast<uint32_t>(s[i + k]);
            int d = c >= '0' && c <= '9'   ? int(c - '0')
                    : c >= 'a' && c <= 'f' ? int(c - 'a' + 10)
                    : c >= 'A' && c <= 'F' ? int(c - 'A' + 10)
                                           : -1;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        bytes[n++] = uint8_t(v);
        i += 2;
    }
    out.data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    out.data2 = uint16_t((bytes[4] << 8) | bytes[5]);
    out.data3 = uint16_t((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        out.data4[i] = bytes[8 + i];
    return true;
}
inline bool parse_guid(std::u16string_view s, GUID& out) { return parse_guid<char16_t>(s, out); }
inline bool parse_guid(std::string_view s, GUID& out) { return parse_guid<char>(s, out); }

} // namespace text

// A GUID from its text at compile time ("{...}" or bare); a malformed text
// gives the zero GUID.
constexpr GUID make_guid(std::string_view s)
{
    GUID g;
    if (!text::parse_guid<char>(s, g))
        g = GUID{};
    return g;
}

// ---------------------------------------------------------------------------
// SDK memory: task memory and BSTR texts

inline void* alloc_task_mem(size_t size)
{
    auto* a = detail::api();
    return a ? a->mem_alloc(size) : nullptr;
}
inline void free_task_mem(void* p)
{
    if (p == nullptr)
        return;
    if (auto* a = detail::api())
        a->mem_free(p);
}
inline BSTR alloc_bstr(std::u16string_view s)
{
    auto* a = detail::api();
    return a ? a->bstr_alloc(s.data(), static_cast<uint32_t>(s.size())) : nullptr;
}
inline void free_bstr(BSTR s)
{
    if (s == nullptr)
        return;
    if (auto* a = detail::api())
        a->bstr_free(s);
}
inline uint32_t bstr_length(const char16_t* s)
{
    auto* a = detail::api();
    return s && a ? a->bstr_length(s) : 0;
}

// Owns one BSTR. out() gives the address for an out-parameter (releasing
// what it held).
class bstr_ptr {
public:
    bstr_ptr() = default;
    explicit bstr_ptr(BSTR s) : p_(s) {}
    explicit bstr_ptr(std::u16string_view s) : p_(alloc_bstr(s)) {}
    bstr_ptr(const bstr_ptr&) = delete;
    bstr_ptr& operator=(const bstr_ptr&) = delete;
    bstr_ptr(bstr_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    bstr_ptr& operator=(bstr_ptr&& o) noexcept
    {
        if (this != &o) {
            free_bstr(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~bstr_ptr() { free_bstr(p_); }
    BSTR get() const { return p_; }
    BSTR* out()
    {
        free_bstr(std::exchange(p_, nullptr));
        return &p_;
    }
    BSTR release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }
    // The text up to its first NUL.
    std::u16string str() const { return p_ ? std::u16string(p_) : std::u16string(); }

private:
    BSTR p_ = nullptr;
};

// A text in task memory, freed on destruction. A null text reads as empty.
template <class Char>
class basic_dstring {
public:
    basic_dstring() = default;
    explicit basic_dstring(Char* adopt) : p_(adopt) {}
    static basic_dstring copy_of(std::basic_string_view<Char> s)
    {
        auto* p = static_cast<Char*>(alloc_task_mem((s.size() + 1) * sizeof(Char)));
        if (p != nullptr) {
            if (!s.empty())
                std::memcpy(p, s.data(), s.size() * sizeof(Char));
            p[s.size()] = Char(0);
        }
        return basic_dstring(p);
    }
    basic_dstring(const basic_dstring& o) : p_(o.p_ ? copy_of(o.c_str()).release() : nullptr) {}
    basic_dstring& operator=(const basic_dstring& o)
    {
        if (this != &o)
            *this = basic_dstring(o);
        return *this;
    }
    basic_dstring(basic_dstring&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    basic_dstring& operator=(basic_dstring&& o) noexcept
    {
        if (this != &o) {
            free_task_mem(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~basic_dstring() { free_task_mem(p_); }

    bool is_null() const { return p_ == nullptr; }
    const Char* c_str() const
    {
        static constexpr Char empty[1] = {};
        return p_ ? p_ : empty;
    }
    const Char* get() const { return p_; }
    std::basic_string<Char> str() const { return std::basic_string<Char>(c_str()); }
    size_t length() const { return std::basic_string_view<Char>(c_str()).size(); }
    bool empty() const { return length() == 0; }
    Char* release() { return std::exchange(p_, nullptr); }

private:
    Char* p_ = nullptr;
};
using dstring = basic_dstring<char>;
using dstringw = basic_dstring<char16_t>;

// ---------------------------------------------------------------------------
// smart_ptr: the SDK's reference-counted pointer (thread-safe counts)

template <class T>
class smart_ptr {
public:
    smart_ptr() = default;
    smart_ptr(std::nullptr_t) {}
    // Takes ownership of a new object: a new holder with count 1.
    explicit smart_ptr(T* p) : p_(p)
    {
        if (p_ != nullptr) {
            try {
                c_ = new std::atomic<long>(1);
            } catch (...) {
                delete p_;
                throw;
            }
        }
    }
    smart_ptr(const smart_ptr& o) noexcept : p_(o.p_), c_(o.c_) { add(); }
    smart_ptr(smart_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)), c_(std::exchange(o.c_, nullptr)) {}
    smart_ptr& operator=(const smart_ptr& o) noexcept
    {
        smart_ptr(o).swap(*this);
        return *this;
    }
    smart_ptr& operator=(smart_ptr&& o) noexcept
    {
        smart_ptr(std::move(o)).swap(*this);
        return *this;
    }
    ~smart_ptr() { drop(); }

    void reset() { smart_ptr().swap(*this); }
    void swap(smart_ptr& o) noexcept
    {
        std::swap(p_, o.p_);
        std::swap(c_, o.c_);
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    long use_count() const { return c_ ? c_->load() : 0; }
    friend bool operator==(const smart_ptr& a, const smart_ptr& b) { return a.p_ == b.p_; }
    friend bool operator==(const smart_ptr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    void add()
    {
        if (c_)
            c_->fetch_add(1, std::memory_order_relaxed);
    }
    void drop()
    {
        if (c_ && c_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete p_;
            delete c_;
        }
        p_ = nullptr;
        c_ = nullptr;
    }
    T* p_ = nullptr;
    std::atomic<long>* c_ = nullptr;
};

template <class T, class... A>
smart_ptr<T> make_smart(A&&... args)
{
    return smart_ptr<T>(new T(std::forward<A>(args)...));
}

// ---------------------------------------------------------------------------
// dvector: a list handed out by the SDK; elements in task memory

template <class T>
class dvector {
public:
    dvector() = default;
    dvector(const dvector&) = delete;
    dvector& operator=(const dvector&) = delete;
    dvector(dvector&& o) noexcept : data_(std::exchange(o.data_, nullptr)), count_(std::exchange(o.count_, 0)) {}
    dvector& operator=(dvector&& o) noexcept
    {
        if (this != &o) {
            clear();
            data_ = std::exchange(o.data_, nullptr);
            count_ = std::exchange(o.count_, 0);
        }
        return *this;
    }
    ~dvector() { clear(); }

    // Builds count elements with make(i) in new task memory.
    template <class F>
    static dvector build(uint64_t count, F&& make)
    {
        dvector v;
        if (count == 0)
            return v;
        auto* p = static_cast<T*>(alloc_task_mem(count * sizeof(T)));
        if (p == nullptr)
            throw std::bad_alloc();
        uint64_t made = 0;
        try {
            for (; made < count; ++made)
                new (p + made) T(make(made));
        } catch (...) {
            for (uint64_t i = 0; i < made; ++i)
                p[i].~T();
            free_task_mem(p);
            throw;
        }
        v.data_ = p;
        v.count_ = count;
        return v;
    }
    // Adopts an array of trivially copyable elements in task memory.
    static dvector adopt(T* data, uint64_t count)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        dvector v;
        v.data_ = data;
        v.count_ = data ? count : 0;
        return v;
    }

    uint64_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    T* data() const { return data_; }
    T* begin() const { return data_; }
    T* end() const { return data_ + count_; }
    T& operator[](uint64_t i) const { return data_[i]; }

private:
    void clear()
    {
        for (uint64_t i = 0; i < count_; ++i)
            data_[i].~T();
        free_task_mem(data_);
        data_ = nullptr;
        count_ = 0;
    }
    T* data_ = nullptr;
    uint64_t count_ = 0;
};

// ---------------------------------------------------------------------------
// Media subtypes

namespace subtype {
constexpr GUID fourcc(char a, char b, char c, char d)
{
    GUID g;
    g.data1 = uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
              (uint32_t(uint8_t(d)) << 24);
    g.data2 = 0x0000;
    g.data3 = 0x0010;
    const uint8_t tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    for (int i = 0; i < 8; ++i)
        g.data4[i] = tail[i];
    return g;
}
constexpr GUID rgb(uint32_t last_byte)
{
    GUID g = make_guid("{E436EB00-524F-11CE-9F53-0020AF0BA770}");
    g.data1 |= last_byte & 0xFF;
    return g;
}
inline constexpr GUID RGB8 = rgb(VD_RGB8_BYTE);
inline constexpr GUID RGB565 = rgb(VD_RGB565_BYTE);
inline constexpr GUID RGB555 = rgb(VD_RGB555_BYTE);
inline constexpr GUID RGB24 = rgb(VD_RGB24_BYTE);
inline constexpr GUID RGB32 = rgb(VD_RGB32_BYTE);
inline constexpr GUID Y800 = fourcc('Y', '8', '0', '0');
inline constexpr GUID Y8 = fourcc('Y', '8', ' ', ' ');
inline constexpr GUID Y16 = fourcc('Y', '1', '6', ' ');
inline constexpr GUID YUY2 = fourcc('Y', 'U', 'Y', '2');
inline constexpr GUID UYVY = fourcc('U', 'Y', 'V', 'Y');
inline constexpr GUID BY8 = fourcc('B', 'Y', '8', ' ');
inline constexpr GUID YGB0 = fourcc('Y', 'G', 'B', '0');
inline constexpr GUID YGB1 = fourcc('Y', 'G', 'B', '1');
inline constexpr GUID RGB6 = fourcc('R', 'G', 'B', '6');

// "RGB24", "Y800", "Y16" (FourCC without trailing blanks), else the GUID text.
inline std::u16string name(const GUID& g)
{
    const vd_guid c = g.to_c();
    if (vd_is_rgb_subtype(&c)) {
        switch (g.data1 & 0xFF) {
        case VD_RGB8_BYTE: return u"RGB8";
        case VD_RGB565_BYTE: return u"RGB565";
        case VD_RGB555_BYTE: return u"RGB555";
        case VD_RGB24_BYTE: return u"RGB24";
        default: return u"RGB32";
        }
    }
    if (vd_is_fourcc_subtype(&c)) {
        std::u16string s;
        for (int i = 0; i < 4; ++i) {
            const auto ch = char16_t((g.data1 >> (8 * i)) & 0xFF);
            s.push_back(ch >= 0x20 && ch < 0x7F ? ch : u'?');
        }
        while (!s.empty() && s.back() == u' ')
            s.pop_back();
        return s;
    }
    return text::guid_text(g);
}
} // namespace subtype

// Bits per pixel of a subtype; 0 for one the SDK does not know.
inline uint32_t getBitsPerPixel(const GUID& subtype)
{
    const vd_guid c = subtype.to_c();
    return vd_bits_per_pixel(&c);
}

// ---------------------------------------------------------------------------
// Errors

class Error {
public:
    Error() = default;
    Error(int32_t code, std::u16string text) : code_(code), text_(std::move(text)) {}
    int32_t getCode() const { return code_; }
    bool isError() const { return code_ != 0; }
    // The error's text; empty for no error.
    dstringw toString_() const { return dstringw::copy_of(text_); }
    const std::u16string& text() const { return text_; }

private:
    int32_t code_ = 0;
    std::u16string text_;
};

// ---------------------------------------------------------------------------
// Frame types and video formats

struct FrameTypeInfo {
    GUID subtype;             // offset 0
    int32_t width = 0;        // offset 16
    int32_t height = 0;       // offset 20
    uint64_t buffer_size = 0; // offset 24: bytes of one frame

    // A frame type with the buffer size of that subtype and size.
    static FrameTypeInfo make(const GUID& subtype, int32_t width, int32_t height)
    {
        FrameTypeInfo t;
        t.subtype = subtype;
        t.width = width;
        t.height = height;
        const uint64_t w = width < 0 ? 0 : uint64_t(width);
        const uint64_t h = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
        t.buffer_size = w * h * getBitsPerPixel(subtype) / 8;
        return t;
    }
    vd_frame_type to_c() const { return {subtype.to_c(), width, height, buffer_size}; }
    static FrameTypeInfo from_c(const vd_frame_type& t)
    {
        FrameTypeInfo r;
        r.subtype = GUID::from_c(t.subtype);
        r.width = t.width;
        r.height = t.height;
        r.buffer_size = t.buffer_size;
        return r;
    }
};
static_assert(offsetof(FrameTypeInfo, width) == 16 && offsetof(FrameTypeInfo, height) == 20 &&
              offsetof(FrameTypeInfo, buffer_size) == 24);

namespace detail {
inline std::u16string factors_text(int32_t bh, int32_t bv, int32_t sh, int32_t sv)
{
    std::u16string s;
    auto num = [](int32_t v) {
        auto a = std::to_string(v);
        return std::u16string(a.begin(), a.end());
    };
    if (bh != 1 || bv != 1)
        s += u" [Binning " + num(bh) + u"x" + num(bv) + u"]";
    if (sh != 1 || sv != 1)
        s += u" [Skipping " + num(sh) + u"x" + num(sv) + u"]";
    return s;
}
inline std::u16string num16(int32_t v)
{
    auto a = std::to_string(v);
    return std::u16string(a.begin(), a.end());
}
} // namespace detail

// One concrete video format. Default-constructed: invalid ("no format").
class VideoFormatItem {
public:
    VideoFormatItem() = default;
    static VideoFormatItem from_c(const vd_format& f)
    {
        VideoFormatItem r;
        if (f.valid) {
            r.valid_ = true;
            r.subtype_ = GUID::from_c(f.subtype);
            r.size_ = {f.size.cx, f.size.cy};
            r.bh_ = f.binning_h;
            r.bv_ = f.binning_v;
            r.sh_ = f.skipping_h;
            r.sv_ = f.skipping_v;
        }
        return r;
    }
    vd_format to_c() const
    {
        vd_format f{};
        f.valid = valid_ ? 1 : 0;
        f.subtype = subtype_.to_c();
        f.size = {size_.cx, size_.cy};
        f.binning_h = bh_;
        f.binning_v = bv_;
        f.skipping_h = sh_;
        f.skipping_v = sv_;
        return f;
    }

    bool isValid() const { return valid_; }
    SIZE getSize() const { return size_; }
    int32_t getWidth() const { return size_.cx; }
    int32_t getHeight() const { return size_.cy; }
    GUID getSubtype() const { return subtype_; }
    int32_t getBinningH() const { return bh_; }
    int32_t getBinningV() const { return bv_; }
    int32_t getSkippingH() const { return sh_; }
    int32_t getSkippingV() const { return sv_; }
    // Subtype, size and buffer size of one frame of this format.
    FrameTypeInfo getFrameType() const
    {
        return valid_ ? FrameTypeInfo::make(subtype_, size_.cx, size_.cy) : FrameTypeInfo{};
    }
    // "Y800 (640x480)", with " [Binning 2x2]" / " [Skipping 2x2]" when set;
    // empty for an invalid format.
    dstringw toString_() const
    {
        if (!valid_)
            return dstringw::copy_of(u"");
        return dstringw::copy_of(subtype::name(subtype_) + u" (" + detail::num16(size_.cx) + u"x" +
                                 detail::num16(size_.cy) + u")" + detail::factors_text(bh_, bv_, sh_, sv_));
    }
    friend bool operator==(const VideoFormatItem& a, const VideoFormatItem& b)
    {
        if (!a.valid_ || !b.valid_)
            return a.valid_ == b.valid_;
        return a.subtype_ == b.subtype_ && a.size_ == b.size_ && a.bh_ == b.bh_ && a.bv_ == b.bv_ && a.sh_ == b.sh_ &&
               a.sv_ == b.sv_;
    }

private:
    friend class VideoFormatDesc;
    bool valid_ = false;
    GUID subtype_;
    SIZE size_;
    int32_t bh_ = 1, bv_ = 1, sh_ = 1, sv_ = 1;
};

// A format description: one subtype over a range of sizes with a step, at
// fixed binning and skipping factors.
class VideoFormatDesc {
public:
    VideoFormatDesc() = default;
    static VideoFormatDesc from_c(const vd_format_desc& d)
    {
        VideoFormatDesc r;
        r.subtype_ = GUID::from_c(d.subtype);
        r.min_ = {d.min_size.cx, d.min_size.cy};
        r.max_ = {d.max_size.cx, d.max_size.cy};
        r.step_ = {d.step_size.cx, d.step_size.cy};
        r.bh_ = d.binning_h;
        r.bv_ = d.binning_v;
        r.sh_ = d.skipping_h;
        r.sv_ = d.skipping_v;
        if (d.text)
            r.text_ = d.text;
        return r;
    }

    SIZE getMinSize() const { return min_; }
    SIZE getMaxSize() const { return max_; }
    SIZE getStepSize() const { return step_; }
    GUID getSubtype() const { return subtype_; }
    int32_t getBinningH() const { return bh_; }
    int32_t getBinningV() const { return bv_; }
    int32_t getSkippingH() const { return sh_; }
    int32_t getSkippingV() const { return sv_; }
    bool isFixedSize() const { return min_ == max_; }
    // The description's display text.
    dstringw toString_() const { return dstringw::copy_of(text_); }

    // The format at that size; invalid unless both components lie in the
    // range and on its grid (min + k * step).
    VideoFormatItem createVideoFormat(int32_t width, int32_t height) const
    {
        VideoFormatItem f;
        if (!fits(width, min_.cx, max_.cx, step_.cx) || !fits(height, min_.cy, max_.cy, step_.cy))
            return f;
        f.valid_ = true;
        f.subtype_ = subtype_;
        f.size_ = {width, height};
        f.bh_ = bh_;
        f.bv_ = bv_;
        f.sh_ = sh_;
        f.sv_ = sv_;
        return f;
    }
    VideoFormatItem createVideoFormat(const SIZE& size) const { return createVideoFormat(size.cx, size.cy); }

private:
    static bool fits(int32_t v, int32_t lo, int32_t hi, int32_t step)
    {
        if (v < lo || v > hi)
            return false;
        return step <= 1 || (int64_t(v) - lo) % step == 0;
    }
    GUID subtype_;
    SIZE min_, max_, step_;
    int32_t bh_ = 1, bv_ = 1, sh_ = 1, sv_ = 1;
    std::u16string text_;
};

// An analog video norm. Id 0: no norm.
class VideoNormItem {
public:
    VideoNormItem() = default;
    VideoNormItem(int32_t id, std::string text) : id_(id), text_(std::move(text)) {}
    int32_t getId() const { return id_; }
    bool isValid() const { return id_ != 0; }
    // The norm's name, narrow text ("NTSC_M", "625 lines").
    dstring toString_() const { return dstring::copy_of(text_); }
    friend bool operator==(const VideoNormItem& a, const VideoNormItem& b) { return a.id_ == b.id_; }

private:
    int32_t id_ = 0;
    std::string text_;
};

// An analog input channel: two 32-bit fields, the device it belongs to and
// the channel value.
class AnalogChannelItem {
public:
    AnalogChannelItem() = default;
    AnalogChannelItem(int32_t source, int32_t value) : source_(source), value_(value) {}
    int32_t getSource() const { return source_; }
    int32_t getValue() const { return value_; }
    // The channel's name ("Composite"), asked from the SDK.
    dstringw toString_() const
    {
        auto* a = detail::api();
        if (a == nullptr)
            return {};
        const vd_channel c{source_, value_};
        return dstringw(a->channel_text(&c));
    }
    friend bool operator==(const AnalogChannelItem&, const AnalogChannelItem&) = default;

private:
    int32_t source_ = 0;
    int32_t value_ = -1;
};
static_assert(sizeof(AnalogChannelItem) == 8);

// ---------------------------------------------------------------------------
// Device items and the driver's identity record

// The driver's device-information record (kernel-streaming property set
// ks_device_info_set, property id 1).
struct KsDeviceInfo {
    uint32_t size;          // 0: 424
    char16_t vendor[64];    // 4: NUL-terminated unless it fills the field
    char16_t model[70];     // 132
    int32_t interface_type; // 272: 7 GigE Vision, 15 USB3 Vision
    uint32_t reserved0;     // 276
    uint64_t reserved1;     // 280
    uint64_t version;       // 288: 0 = no version
    char16_t reserved2[64]; // 296
};
static_assert(sizeof(KsDeviceInfo) == 424 && offsetof(KsDeviceInfo, vendor) == 4 &&
              offsetof(KsDeviceInfo, model) == 132 && offsetof(KsDeviceInfo, interface_type) == 272 &&
              offsetof(KsDeviceInfo, version) == 288);
inline constexpr GUID ks_device_info_set = make_guid("{8E4DEEF8-B53B-4A30-B9B6-AFBBCBD182B4}");
inline constexpr uint32_t ks_device_info_id = 1;
inline constexpr int32_t interface_type_gige_vision = 7;
inline constexpr int32_t interface_type_usb3_vision = 15;

// One capture device as enumeration reports it (a reference-counted SDK
// object; copies share it). A default item is invalid.
class VideoCaptureDeviceItem {
public:
    VideoCaptureDeviceItem() = default;
    // Takes over one reference.
    static VideoCaptureDeviceItem adopt(vd_device* d)
    {
        VideoCaptureDeviceItem r;
        r.d_ = d;
        return r;
    }
    VideoCaptureDeviceItem(const VideoCaptureDeviceItem& o) : d_(o.d_) { add(); }
    VideoCaptureDeviceItem(VideoCaptureDeviceItem&& o) noexcept : d_(std::exchange(o.d_, nullptr)) {}
    VideoCaptureDeviceItem& operator=(VideoCaptureDeviceItem o) noexcept
    {
        std::swap(d_, o.d_);
        return *this;
    }
    ~VideoCaptureDeviceItem() { drop(); }

    bool isValid() const { return d_ != nullptr; }
    vd_device* handle() const { return d_; }

    // The name that tells this device from every other; null on failure.
    dstringw getUniqueName_() const { return text(VD_DEVICE_TEXT_UNIQUE_NAME); }
    // The model's display name; null on failure.
    dstringw getBaseName_() const { return text(VD_DEVICE_TEXT_BASE_NAME); }
    // False when the device has no readable serial number.
    bool getSerialNumber(int64_t& serial) const
    {
        auto* a = detail::api();
        return d_ && a && a->device_serial(d_, &serial) != 0;
    }
    // Reads a kernel-streaming property from the device's driver.
    HRESULT execKsPropGet(const GUID& property_set, uint32_t property_id, void* in, uint32_t in_size, void* out,
                          uint32_t out_size, uint32_t* returned) const
    {
        auto* a = detail::api();
        if (!d_ || !a)
            return VD_E_POINTER;
        const vd_guid s = property_set.to_c();
        return a->device_ks_get(d_, &s, property_id, in, in_size, out, out_size, returned);
    }

private:
    dstringw text(int32_t which) const
    {
        auto* a = detail::api();
        return d_ && a ? dstringw(a->device_text(d_, which)) : dstringw();
    }
    void add()
    {
        if (d_)
            if (auto* a = detail::api())
                a->device_addref(d_);
    }
    void drop()
    {
        if (d_)
            if (auto* a = detail::api())
                a->device_release(d_);
        d_ = nullptr;
    }
    vd_device* d_ = nullptr;
};

// ---------------------------------------------------------------------------
// Frames and the frame sink

struct SampleDescription {
    int64_t sample_start_time = 0; // 0
    int64_t sample_end_time = 0;   // 8
    uint32_t flags = 0;            // 16
    uint32_t reserved0 = 0;        // 20
    uint64_t frame_number = 0;     // 24
    uint64_t dropped_frames = 0;   // 32
    uint64_t reserved1 = 0;        // 40
    uint64_t timestamp = 0;        // 48: nanoseconds
};
static_assert(sizeof(SampleDescription) == sizeof(vd_sample_desc) && offsetof(SampleDescription, frame_number) == 24 &&
              offsetof(SampleDescription, timestamp) == 48);

// One delivered frame; valid only during the frame callback.
class FrameBuffer {
public:
    explicit FrameBuffer(const vd_frame& f) : type_(FrameTypeInfo::from_c(*f.type)), data_(f.data)
    {
        const vd_sample_desc& s = *f.sample;
        sample_.sample_start_time = s.sample_start_time;
        sample_.sample_end_time = s.sample_end_time;
        sample_.flags = s.flags;
        sample_.frame_number = s.frame_number;
        sample_.dropped_frames = s.dropped_frames;
        sample_.timestamp = s.timestamp;
    }
    const FrameTypeInfo& getFrameType() const { return type_; }
    const uint8_t* getPtr() const { return data_; }
    uint64_t getBufferSize() const { return type_.buffer_size; }
    SampleDescription getSampleDesc() const { return sample_; }

private:
    FrameTypeInfo type_;
    const uint8_t* data_ = nullptr;
    SampleDescription sample_;
};

class Grabber;

// Receives the frames of a grabber through a FrameNotificationSink.
class FrameNotificationSinkListener {
public:
    virtual ~FrameNotificationSinkListener() = default;
    // The sink was connected: live mode starts with frames of that type.
    virtual void on_sink_callback1(Grabber& /*caller*/, const FrameTypeInfo& /*type*/) {}
    // The sink was disconnected: the live run ended.
    virtual void on_sink_callback2(Grabber& /*caller*/) {}
    // One frame, on the grabber's frame thread.
    virtual void frame_ready(Grabber& caller, const FrameBuffer& frame) = 0;
};

// Connects a listener to a grabber's frames (Grabber::setSinkType).
class FrameNotificationSink {
public:
    // An empty list accepts every frame type; an entry of width and height
    // 0 accepts its subtype at any size.
    static smart_ptr<FrameNotificationSink> create(FrameNotificationSinkListener& listener,
                                                   const std::vector<FrameTypeInfo>& accepted = {})
    {
        return smart_ptr<FrameNotificationSink>(new FrameNotificationSink(listener, accepted));
    }
    FrameNotificationSinkListener& listener() const { return *listener_; }
    const std::vector<FrameTypeInfo>& accepted() const { return accepted_; }

private:
    FrameNotificationSink(FrameNotificationSinkListener& l, const std::vector<FrameTypeInfo>& a)
        : listener_(&l), accepted_(a)
    {
    }
    FrameNotificationSinkListener* listener_;
    std::vector<FrameTypeInfo> accepted_;
};

// ---------------------------------------------------------------------------
// Grabber listener

class GrabberListener {
public:
    enum : uint32_t {
        eDEVICE_LOST = VD_EVENT_DEVICE_LOST,
        eFORMAT_CHANGED = VD_EVENT_FORMAT_CHANGED,
        eNORM_CHANGED = VD_EVENT_NORM_CHANGED,
        eDEVICE_LIST_CHANGED = VD_EVENT_DEVICE_LIST_CHANGED,
        eALL = VD_EVENT_ALL
    };
    virtual ~GrabberListener() = default;
    // 1 (mask 1): the grabber's open device was lost.
    virtual void on_device_lost(Grabber& /*caller*/) {}
    // 2 (mask 2): the grabber's video format changed; the new description.
    virtual void on_format_changed(Grabber& /*caller*/, smart_ptr<VideoFormatDesc> /*desc*/) {}
    // 3 (mask 4): the grabber's video norm changed.
    virtual void on_norm_changed(Grabber& /*caller*/, smart_ptr<VideoNormItem> /*norm*/) {}
    // 4 (mask 8): the set of devices may have changed (any grabber gets it,
    // also one that never opened a device).
    virtual void on_grabber_event(Grabber& /*caller*/) {}
};

// ---------------------------------------------------------------------------
// Property interfaces (COM style)

template <class I>
class smart_com;
class IVCDPropertyItem;
class IVCDPropertyElement;
class IVCDPropertyElements;
class IVCDPropertyInterface;
class IVCDCategoryMap;
class IVCDStringCollection;

// Base of every property interface: a handle to one SDK object.
class VCDObject {
public:
    vd_com* handle() const { return h_; }

protected:
    template <class>
    friend class smart_com;
    HRESULT get_i32(uint32_t m, int32_t* v) const
    {
        auto* a = detail::api();
        return !h_ || !a ? VD_E_POINTER : !v ? VD_E_POINTER : a->com_get_i32(h_, m, v);
    }
    HRESULT set_i32(uint32_t m, int32_t v) const
    {
        auto* a = detail::api();
        return !h_ || !a ? VD_E_POINTER : a->com_set_i32(h_, m, v);
    }
    HRESULT get_f64(uint32_t m, double* v) const
    {
        auto* a = detail::api();
        return !h_ || !a || !v ? VD_E_POINTER : a->com_get_f64(h_, m, v);
    }
    HRESULT set_f64(uint32_t m, double v) const
    {
        auto* a = detail::api();
        return !h_ || !a ? VD_E_POINTER : a->com_set_f64(h_, m, v);
    }
    HRESULT get_text(uint32_t m, int32_t index, BSTR* out) const
    {
        auto* a = detail::api();
        if (!out)
            return VD_E_POINTER;
        *out = nullptr;
        return !h_ || !a ? VD_E_POINTER : a->com_get_text(h_, m, index, out);
    }
    HRESULT set_text(uint32_t m, const char16_t* t) const
    {
        auto* a = detail::api();
        return !h_ || !a ? VD_E_POINTER : a->com_set_text(h_, m, t);
    }
    HRESULT get_guid(uint32_t m, GUID* g) const
    {
        auto* a = detail::api();
        if (!h_ || !a || !g)
            return VD_E_POINTER;
        vd_guid c{};
        const HRESULT hr = a->com_get_guid(h_, m, &c);
        if (hr >= 0)
            *g = GUID::from_c(c);
        return hr;
    }
    template <class J>
    HRESULT get_obj(uint32_t m, int32_t index, const char16_t* key, smart_com<J>& out) const;
    HRESULT invoke(uint32_t m) const
    {
        auto* a = detail::api();
        return !h_ || !a ? VD_E_POINTER : a->com_invoke(h_, m);
    }

    vd_com* h_ = nullptr;
};

// Reference-holding pointer over a property interface: copying adds a
// reference, destruction releases one, moving leaves the source empty. A
// smart_com<Derived> converts to smart_com<Base>.
template <class I>
class smart_com {
public:
    smart_com() = default;
    smart_com(std::nullptr_t) {}
    smart_com(const smart_com& o) noexcept { set(o.view_.h_, true); }
    smart_com(smart_com&& o) noexcept { view_.h_ = std::exchange(o.view_.h_, nullptr); }
    template <class J, class = std::enable_if_t<std::is_base_of_v<I, J>>>
    smart_com(const smart_com<J>& o) noexcept
    {
        set(o.handle(), true);
    }
    smart_com& operator=(smart_com o) noexcept
    {
        std::swap(view_.h_, o.view_.h_);
        return *this;
    }
    ~smart_com() { reset(); }

    // Takes over one reference.
    static smart_com attach(vd_com* h)
    {
        smart_com r;
        r.view_.h_ = h;
        return r;
    }
    vd_com* detach() { return std::exchange(view_.h_, nullptr); }
    void reset()
    {
        if (view_.h_)
            if (auto* a = detail::api())
                a->com_release(view_.h_);
        view_.h_ = nullptr;
    }
    vd_com* handle() const { return view_.h_; }
    // Never null: calls through an empty pointer answer VD_E_POINTER.
    I* operator->() const { return const_cast<I*>(&view_); }
    I* get() const { return view_.h_ ? const_cast<I*>(&view_) : nullptr; }
    explicit operator bool() const { return view_.h_ != nullptr; }
    friend bool operator==(const smart_com& a, std::nullptr_t) { return a.view_.h_ == nullptr; }

private:
    void set(vd_com* h, bool add)
    {
        view_.h_ = h;
        if (h && add)
            if (auto* a = detail::api())
                a->com_addref(h);
    }
    I view_;
};

template <class J>
HRESULT VCDObject::get_obj(uint32_t m, int32_t index, const char16_t* key, smart_com<J>& out) const
{
    out.reset();
    auto* a = detail::api();
    if (!h_ || !a)
        return VD_E_POINTER;
    vd_com* o = nullptr;
    const HRESULT hr = a->com_get_obj(h_, m, index, key, &o);
    if (hr >= 0)
        out = smart_com<J>::attach(o);
    else if (o != nullptr)
        a->com_release(o);
    return hr;
}

// A collection of texts (category names, item ids, value texts).
class IVCDStringCollection : public VCDObject {
public:
    HRESULT get_count(int32_t* count) const { return get_i32(VD_M_STRINGS_COUNT, count); }
    // index from 1; the receiver frees the text.
    HRESULT get_item(int32_t index, BSTR* text) const { return get_text(VD_M_STRINGS_ITEM, index, text); }
};

// The categories of a property collection.
class IVCDCategoryMap : public VCDObject {
public:
    HRESULT get_names(smart_com<IVCDStringCollection>& out) const
    {
        return get_obj(VD_M_CATEGORIES_NAMES, 0, nullptr, out);
    }
    // The item ids (GUID texts) of the category of that name.
    HRESULT get_item_ids(const char16_t* category, smart_com<IVCDStringCollection>& out) const
    {
        return get_obj(VD_M_CATEGORIES_ITEM_IDS, 0, category, out);
    }
};

// All properties of a device (Grabber::getAvailableVCDProperties).
class IVCDPropertyItems : public VCDObject {
public:
    HRESULT get_count(int32_t* count) const { return get_i32(VD_M_ITEMS_COUNT, count); }
    HRESULT get_item(int32_t index, smart_com<IVCDPropertyItem>& out) const
    {
        return get_obj(VD_M_ITEMS_ITEM, index, nullptr, out);
    }
    // By the item id's braced text; VD_E_NOT_FOUND (or another failure) when absent.
    HRESULT find_item(const char16_t* id_text, smart_com<IVCDPropertyItem>& out) const
    {
        return get_obj(VD_M_ITEMS_FIND, 0, id_text, out);
    }
    HRESULT get_categories(smart_com<IVCDCategoryMap>& out) const
    {
        return get_obj(VD_M_ITEMS_CATEGORIES, 0, nullptr, out);
    }
};

// One property (exposure, gain, trigger, ...).
class IVCDPropertyItem : public VCDObject {
public:
    HRESULT get_name(BSTR* name) const { return get_text(VD_M_ITEM_NAME, 0, name); }
    HRESULT get_id(GUID* id) const { return get_guid(VD_M_ITEM_ID, id); }
    HRESULT get_elements(smart_com<IVCDPropertyElements>& out) const;
};

class IVCDPropertyElements : public VCDObject {
public:
    HRESULT get_count(int32_t* count) const { return get_i32(VD_M_ELEMENTS_COUNT, count); }
    HRESULT get_item(int32_t index, smart_com<IVCDPropertyElement>& out) const
    {
        return get_obj(VD_M_ELEMENTS_ITEM, index, nullptr, out);
    }
    HRESULT find_element(const char16_t* id_text, smart_com<IVCDPropertyElement>& out) const
    {
        return get_obj(VD_M_ELEMENTS_FIND, 0, id_text, out);
    }
};

// One aspect of a property (its value, its automatic switch, a button, ...).
class IVCDPropertyElement : public VCDObject {
public:
    HRESULT get_name(BSTR* name) const { return get_text(VD_M_ELEMENT_NAME, 0, name); }
    HRESULT get_id(GUID* id) const { return get_guid(VD_M_ELEMENT_ID, id); }
    HRESULT get_parent(smart_com<IVCDPropertyItem>& out) const { return get_obj(VD_M_ELEMENT_PARENT, 0, nullptr, out); }
    HRESULT get_interface_count(int32_t* count) const { return get_i32(VD_M_ELEMENT_IFACE_COUNT, count); }
    HRESULT get_interface(int32_t index, smart_com<IVCDPropertyInterface>& out) const;
    // By the interface id's braced text; VD_E_NOINTERFACE when absent.
    HRESULT find_interface(const char16_t* iid_text, smart_com<IVCDPropertyInterface>& out) const;
};

inline HRESULT IVCDPropertyItem::get_elements(smart_com<IVCDPropertyElements>& out) const
{
    return get_obj(VD_M_ITEM_ELEMENTS, 0, nullptr, out);
}

// One way of operating an element; the typed interfaces below derive from
// it and are reached with QueryInterface.
class IVCDPropertyInterface : public VCDObject {
public:
    HRESULT get_interface_id(GUID* id) const { return get_guid(VD_M_IFACE_ID, id); }
    HRESULT get_parent(smart_com<IVCDPropertyElement>& out) const
    {
        return get_obj(VD_M_IFACE_PARENT, 0, nullptr, out);
    }
    HRESULT get_available(VARIANT_BOOL* v) const { return get_bool(VD_M_IFACE_AVAILABLE, v); }
    HRESULT get_read_only(VARIANT_BOOL* v) const { return get_bool(VD_M_IFACE_READ_ONLY, v); }

    // The typed interface J of this object (J::IID).
    template <class J>
    HRESULT QueryInterface(smart_com<J>& out) const
    {
        return QueryInterface(J::IID, out);
    }
    template <class J>
    HRESULT QueryInterface(const GUID& iid, smart_com<J>& out) const
    {
        out.reset();
        auto* a = detail::api();
        if (!h_ || !a)
            return VD_E_POINTER;
        const vd_guid c = iid.to_c();
        vd_com* o = nullptr;
        const HRESULT hr = a->com_query(h_, &c, &o);
        if (hr >= 0)
            out = smart_com<J>::attach(o);
        return hr;
    }

protected:
    HRESULT get_bool(uint32_t m, VARIANT_BOOL* v) const
    {
        if (!v)
            return VD_E_POINTER;
        int32_t x = 0;
        const HRESULT hr = get_i32(m, &x);
        if (hr >= 0)
            *v = static_cast<VARIANT_BOOL>(x);
        return hr;
    }
};

inline HRESULT IVCDPropertyElement::get_interface(int32_t index, smart_com<IVCDPropertyInterface>& out) const
{
    return get_obj(VD_M_ELEMENT_IFACE, index, nullptr, out);
}
inline HRESULT IVCDPropertyElement::find_interface(const char16_t* iid_text,
                                                   smart_com<IVCDPropertyInterface>& out) const
{
    return get_obj(VD_M_ELEMENT_FIND_IFACE, 0, iid_text, out);
}

// A 32-bit integer value with minimum, maximum and step.
class IVCDRangeProperty : public IVCDPropertyInterface {
public:
    static constexpr GUID IID = make_guid("{99B44940-BFE1-4083-ADA1-BE703F4B8E03}");
    HRESULT get_value(int32_t* v) const { return get_i32(VD_M_RANGE_VALUE, v); }
    HRESULT set_value(int32_t v) const { return set_i32(VD_M_RANGE_SET_VALUE, v); }
    HRESULT get_min(int32_t* v) const { return get_i32(VD_M_RANGE_MIN, v); }
    HRESULT get_max(int32_t* v) const { return get_i32(VD_M_RANGE_MAX, v); }
    HRESULT get_step(int32_t* v) const { return get_i32(VD_M_RANGE_STEP, v); }
    HRESULT get_default(int32_t* v) const { return get_i32(VD_M_RANGE_DEFAULT, v); }
};

// On or off. Only VD_VARIANT_TRUE is on.
class IVCDSwitchProperty : public IVCDPropertyInterface {
public:
    static constexpr GUID IID = make_guid("{99B44940-BFE1-4083-ADA1-BE703F4B8E04}");
    HRESULT get_value(VARIANT_BOOL* v) const { return get_bool(VD_M_SWITCH_VALUE, v); }
    HRESULT set_value(VARIANT_BOOL v) const { return set_i32(VD_M_SWITCH_SET_VALUE, v); }
};

class IVCDButtonProperty : public IVCDPropertyInterface {
public:
    static constexpr GUID IID = make_guid("{99B44940-BFE1-4083-ADA1-BE703F4B8E05}");
    HRESULT push() const { return invoke(VD_M_BUTTON_PUSH); }
};

// An integer range whose values have texts: value minimum + k has the
// k-th text (k from 0; get_strings counts from 1).
class IVCDStringListProperty : public IVCDRangeProperty {
public:
    static constexpr GUID IID = make_guid("{99B44940-BFE1-4083-ADA1-BE703F4B8E06}");
    HRESULT get_strings(smart_com<IVCDStringCollection>& out) const
    {
        return get_obj(VD_M_STRLIST_STRINGS, 0, nullptr, out);
    }
    HRESULT get_value_text(BSTR* text) const { return get_text(VD_M_STRLIST_VALUE_TEXT, 0, text); }
    // Selects the value whose text matches; VD_E_INVALIDARG for no match.
    HRESULT set_value_text(const char16_t* text) const { return set_text(VD_M_STRLIST_SET_VALUE_TEXT, text); }
};

// A double value with minimum, maximum and unit.
class IVCDAbsoluteValueProperty : public IVCDPropertyInterface {
public:
    static constexpr GUID IID = make_guid("{99B44940-BFE1-4083-ADA1-BE703F4B8E08}");
    HRESULT get_value(double* v) const { return get_f64(VD_M_ABS_VALUE, v); }
    HRESULT set_value(double v) const { return set_f64(VD_M_ABS_SET_VALUE, v); }
    HRESULT get_min(double* v) const { return get_f64(VD_M_ABS_MIN, v); }
    HRESULT get_max(double* v) const { return get_f64(VD_M_ABS_MAX, v); }
    HRESULT get_default(double* v) const { return get_f64(VD_M_ABS_DEFAULT, v); }
    HRESULT get_unit(BSTR* unit) const { return get_text(VD_M_ABS_UNIT, 0, unit); }
};

// ---------------------------------------------------------------------------
// Library

// Starts the SDK; may be called many times. False when the library is not
// bound or refuses.
inline bool InitLibrary(int32_t coinit = 0)
{
    auto* a = detail::api();
    return a != nullptr && a->init_library(coinit) != 0;
}
// Ends the SDK whatever the number of InitLibrary calls.
inline void ExitLibrary()
{
    if (auto* a = detail::api())
        a->exit_library();
}

// ---------------------------------------------------------------------------
// Grabber

namespace detail {
inline void listener_device_lost(void* ctx, void* g);
inline void listener_format_changed(void* ctx, void* g, const vd_format_desc* d);
inline void listener_norm_changed(void* ctx, void* g, const vd_norm* n);
inline void listener_list_changed(void* ctx, void* g);
inline void sink_connected(void* ctx, void* g, const vd_frame_type* t);
inline void sink_frame(void* ctx, void* g, const vd_frame* f);
inline void sink_disconnected(void* ctx, void* g);
inline constexpr vd_listener_callbacks listener_callbacks{listener_device_lost, listener_format_changed,
                                                          listener_norm_changed, listener_list_changed};
inline constexpr vd_sink_callbacks sink_callbacks{sink_connected, sink_frame, sink_disconnected};

// Copies a C list into a dvector; then cleanup(element) runs for every
// record and the C array is freed.
template <class T, class C, class F, class Cleanup>
dvector<T> take_list(C* items, uint64_t count, F&& convert, Cleanup&& cleanup)
{
    struct Free {
        C* p;
        uint64_t n;
        Cleanup& cleanup;
        ~Free()
        {
            for (uint64_t i = 0; p && i < n; ++i)
                cleanup(p[i]);
            free_task_mem(p);
        }
    } guard{items, count, cleanup};
    if (items == nullptr)
        return {};
    return dvector<T>::build(count, [&](uint64_t i) { return convert(items[i]); });
}
template <class T, class C, class F>
dvector<T> take_list(C* items, uint64_t count, F&& convert)
{
    return take_list<T>(items, count, std::forward<F>(convert), [](C&) {});
}
inline std::u16string take_text16(vd_char16* t)
{
    dstringw d(t);
    return d.str();
}
inline std::string take_text8(char* t)
{
    dstring d(t);
    return d.str();
}
} // namespace detail

// One grabber drives one opened device. It is neither copied nor moved (the
// SDK keeps its address for callbacks).
class Grabber {
public:
    Grabber()
    {
        if (auto* a = detail::api())
            h_ = a->grabber_create(this);
    }
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;
    // Closes the device, stops live mode and ends every registration,
    // waiting for callbacks in progress.
    ~Grabber()
    {
        if (h_)
            if (auto* a = detail::api())
                a->grabber_destroy(h_);
        h_ = nullptr;
    }

    // The last call's error (code 0: it succeeded).
    Error getLastError() const
    {
        auto* a = detail::api();
        if (!a || !h_)
            return Error(VD_ERR_NOT_INITIALIZED, u"The capture library is not loaded");
        vd_char16* t = nullptr;
        const int32_t code = a->grabber_last_error(h_, &t);
        return Error(code, detail::take_text16(t));
    }

    // Every device present, in the SDK's order.
    dvector<VideoCaptureDeviceItem> getAvailableVideoCaptureDevices_() const
    {
        auto* a = detail::api();
        if (!a || !h_)
            return {};
        vd_device** items = nullptr;
        uint64_t n = 0;
        a->grabber_enum_devices(h_, &items, &n);
        // Each record's reference moves into its item; what is left (after a
        // failure) is released by the cleanup.
        return detail::take_list<VideoCaptureDeviceItem>(
            items, n, [](vd_device*& d) { return VideoCaptureDeviceItem::adopt(std::exchange(d, nullptr)); },
            [a](vd_device*& d) {
                if (d)
                    a->device_release(d);
            });
    }

    bool openDev(const VideoCaptureDeviceItem& item) { return call(&vidorra_api_table::grabber_open, item.handle()); }
    bool closeDev() { return call(&vidorra_api_table::grabber_close); }
    bool isDevOpen() const { return call(&vidorra_api_table::grabber_is_open); }
    // Open and not lost.
    bool isDevValid() const { return call(&vidorra_api_table::grabber_is_valid); }
    // The open device; an invalid item when none is open.
    VideoCaptureDeviceItem getDev() const
    {
        auto* a = detail::api();
        return a && h_ ? VideoCaptureDeviceItem::adopt(a->grabber_get_device(h_)) : VideoCaptureDeviceItem();
    }

    // Registers the listener for the events of the mask (added to the
    // events it has already).
    bool addListener(GrabberListener* listener, uint32_t mask = GrabberListener::eALL)
    {
        auto* a = detail::api();
        return a && h_ && a->grabber_add_listener(h_, &detail::listener_callbacks, listener, mask) != 0;
    }
    // Takes the events of the mask away; the registration ends with its last
    // event. Waits for the listener's callbacks in progress.
    bool removeListener(GrabberListener* listener, uint32_t mask = GrabberListener::eALL)
    {
        auto* a = detail::api();
        return a && h_ && a->grabber_remove_listener(h_, listener, mask) != 0;
    }
    // True while the listener is registered for any event of the mask.
    bool isListenerRegistered(GrabberListener* listener, uint32_t mask = GrabberListener::eALL) const
    {
        auto* a = detail::api();
        return a && h_ && a->grabber_is_listener_registered(h_, listener, mask) != 0;
    }

    bool setOverlayBitmapPathPosition(int32_t position)
    {
        return call(&vidorra_api_table::grabber_set_overlay_position, position);
    }

    // Makes the sink the receiver of frames; the grabber keeps a reference
    // until another sink replaces it. A null sink removes it. Waits for a
    // frame callback of the old sink in progress.
    bool setSinkType(const smart_ptr<FrameNotificationSink>& sink)
    {
        auto* a = detail::api();
        if (!a || !h_)
            return false;
        bool ok;
        if (sink) {
            std::vector<vd_frame_type> acc;
            acc.reserve(sink->accepted().size());
            for (const auto& t : sink->accepted())
                acc.push_back(t.to_c());
            ok = a->grabber_set_sink(h_, &detail::sink_callbacks, sink.get(), acc.data(),
                                     static_cast<uint32_t>(acc.size())) != 0;
        } else {
            ok = a->grabber_set_sink(h_, nullptr, nullptr, nullptr, 0) != 0;
        }
        if (ok)
            sink_ = sink;
        return ok;
    }
    smart_ptr<FrameNotificationSink> getSinkType() const { return sink_; }

    bool isLive() const { return call(&vidorra_api_table::grabber_is_live); }
    // Starts delivering frames on the grabber's frame thread. Fails while
    // live, without a valid device, or when the sink accepts none of the
    // format's frame types.
    bool startLive(bool show_video_window = true)
    {
        return call(&vidorra_api_table::grabber_start_live, show_video_window ? 1 : 0);
    }
    // Ends live mode and waits for the frame thread (unless called on it).
    bool stopLive() { return call(&vidorra_api_table::grabber_stop_live); }

    VideoFormatItem getVideoFormat() const
    {
        auto* a = detail::api();
        vd_format f{};
        if (!a || !h_ || a->grabber_get_format(h_, &f) == 0)
            return {};
        return VideoFormatItem::from_c(f);
    }
    // The format must be one of the current norm's descriptions at a size on
    // its grid. Not allowed while live.
    bool setVideoFormat(const VideoFormatItem& format)
    {
        const vd_format f = format.to_c();
        return call(&vidorra_api_table::grabber_set_format, &f);
    }
    // The descriptions under a norm (any norm on a device without norms).
    dvector<smart_ptr<VideoFormatDesc>> getAvailableVideoFormatDescs_(const VideoNormItem& norm) const
    {
        return format_descs(norm.getId());
    }
    // The descriptions under the current norm.
    dvector<smart_ptr<VideoFormatDesc>> getAvailableVideoFormatDescs_() const
    {
        return format_descs(getVideoNorm().getId());
    }

    double getFPS() const
    {
        auto* a = detail::api();
        double fps = 0;
        if (!a || !h_ || a->grabber_get_fps(h_, &fps) == 0)
            return 0;
        return fps;
    }
    // Any rate between the smallest and the largest available one.
    bool setFPS(double fps) { return call(&vidorra_api_table::grabber_set_fps, fps); }
    dvector<double> getAvailableFPS_(const VideoFormatItem& format) const
    {
        auto* a = detail::api();
        if (!a || !h_)
            return {};
        const vd_format f = format.to_c();
        double* rates = nullptr;
        uint64_t n = 0;
        a->grabber_get_fps_list(h_, &f, &rates, &n);
        return dvector<double>::adopt(rates, n);
    }

    // The current norm; an invalid item (and an error) on a device without norms.
    VideoNormItem getVideoNorm() const
    {
        auto* a = detail::api();
        vd_norm n{};
        if (!a || !h_ || a->grabber_get_norm(h_, &n) == 0) {
            free_task_mem(n.text);
            return {};
        }
        return VideoNormItem(n.id, detail::take_text8(n.text));
    }
    // The device then runs the format of the new norm that is most like the
    // old one. Not allowed while live.
    bool setVideoNorm(const VideoNormItem& norm) { return call(&vidorra_api_table::grabber_set_norm, norm.getId()); }
    dvector<VideoNormItem> getAvailableVideoNorms_() const
    {
        auto* a = detail::api();
        if (!a || !h_)
            return {};
        vd_norm* norms = nullptr;
        uint64_t n = 0;
        a->grabber_get_norms(h_, &norms, &n);
        return detail::take_list<VideoNormItem>(
            norms, n,
            [](const vd_norm& x) { return VideoNormItem(x.id, x.text ? std::string(x.text) : std::string()); },
            [](vd_norm& x) { free_task_mem(x.text); });
    }

    AnalogChannelItem getInputChannel() const
    {
        auto* a = detail::api();
        vd_channel c{0, -1};
        if (!a || !h_ || a->grabber_get_channel(h_, &c) == 0)
            return {};
        return AnalogChannelItem(c.source, c.value);
    }
    bool setInputChannel(int32_t value) { return call(&vidorra_api_table::grabber_set_channel, value); }
    bool setInputChannel(const AnalogChannelItem& channel) { return setInputChannel(channel.getValue()); }
    dvector<AnalogChannelItem> getAvailableInputChannels_() const
    {
        auto* a = detail::api();
        if (!a || !h_)
            return {};
        vd_channel* ch = nullptr;
        uint64_t n = 0;
        a->grabber_get_channels(h_, &ch, &n);
        return detail::take_list<AnalogChannelItem>(
            ch, n, [](const vd_channel& x) { return AnalogChannelItem(x.source, x.value); });
    }

    // The device's property collection; empty on failure.
    smart_com<IVCDPropertyItems> getAvailableVCDProperties() const
    {
        auto* a = detail::api();
        if (!a || !h_)
            return {};
        vd_com* o = nullptr;
        if (a->grabber_get_properties(h_, &o) == 0)
            return {};
        return smart_com<IVCDPropertyItems>::attach(o);
    }

    vd_grabber* handle() const { return h_; }

private:
    template <class... A, class... B>
    bool call(int32_t (*vidorra_api_table::*fn)(vd_grabber*, A...), B&&... args) const
    {
        auto* a = detail::api();
        return a && h_ && (a->*fn)(h_, std::forward<B>(args)...) != 0;
    }
    dvector<smart_ptr<VideoFormatDesc>> format_descs(int32_t norm_id) const
    {
        auto* a = detail::api();
        if (!a || !h_)
            return {};
        vd_format_desc* d = nullptr;
        uint64_t n = 0;
        a->grabber_get_format_descs(h_, norm_id, &d, &n);
        return detail::take_list<smart_ptr<VideoFormatDesc>>(
            d, n, [](const vd_format_desc& x) { return make_smart<VideoFormatDesc>(VideoFormatDesc::from_c(x)); },
            [](vd_format_desc& x) { free_task_mem(x.text); });
    }

    vd_grabber* h_ = nullptr;
    smart_ptr<FrameNotificationSink> sink_;
};

namespace detail {
// Callbacks from the SDK's threads; nothing may escape into the SDK.
inline void listener_device_lost(void* ctx, void* g)
{
    try {
        static_cast<GrabberListener*>(ctx)->on_device_lost(*static_cast<Grabber*>(g));
    } catch (...) {
    }
}
inline void listener_format_changed(void* ctx, void* g, const vd_format_desc* d)
{
    try {
        smart_ptr<VideoFormatDesc> desc;
        if (d)
            desc = make_smart<VideoFormatDesc>(VideoFormatDesc::from_c(*d));
        static_cast<GrabberListener*>(ctx)->on_format_changed(*static_cast<Grabber*>(g), std::move(desc));
    } catch (...) {
    }
}
inline void listener_norm_changed(void* ctx, void* g, const vd_norm* n)
{
    try {
        smart_ptr<VideoNormItem> norm;
        if (n)
            norm = make_smart<VideoNormItem>(n->id, n->text ? std::string(n->text) : std::string());
        static_cast<GrabberListener*>(ctx)->on_norm_changed(*static_cast<Grabber*>(g), std::move(norm));
    } catch (...) {
    }
}
inline void listener_list_changed(void* ctx, void* g)
{
    try {
        static_cast<GrabberListener*>(ctx)->on_grabber_event(*static_cast<Grabber*>(g));
    } catch (...) {
    }
}
inline void sink_connected(void* ctx, void* g, const vd_frame_type* t)
{
    try {
        static_cast<FrameNotificationSink*>(ctx)->listener().on_sink_callback1(*static_cast<Grabber*>(g),
                                                                               FrameTypeInfo::from_c(*t));
    } catch (...) {
    }
}
inline void sink_frame(void* ctx, void* g, const vd_frame* f)
{
    try {
        const FrameBuffer frame(*f);
        static_cast<FrameNotificationSink*>(ctx)->listener().frame_ready(*static_cast<Grabber*>(g), frame);
    } catch (...) {
    }
}
inline void sink_disconnected(void* ctx, void* g)
{
    try {
        static_cast<FrameNotificationSink*>(ctx)->listener().on_sink_callback2(*static_cast<Grabber*>(g));
    } catch (...) {
    }
}
} // namespace detail

} // namespace VidorraLib
