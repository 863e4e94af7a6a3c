// Numbers written and parsed must not follow the process locale: the same
// text comes out under a locale whose decimal point is a comma.
#include "ReferenceXml.hpp"
#include "ValueTexts.hpp"
#include "XmlWriter.hpp"
#include "prerequisites.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <optional>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
// With AddressSanitizer on and the LeakSanitizer interface available, these macros bracket calls
// whose allocations the leak checker must not report. Otherwise both expand to no-ops.
#define VD_LSAN_DISABLE() __lsan_disable()
#define VD_LSAN_ENABLE() __lsan_enable()
#else
#define VD_LSAN_DISABLE() (void)0
#define VD_LSAN_ENABLE() (void)0
#endif
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>

using namespace genicam_gen;

namespace {

// Sets a C locale whose decimal point is ','. Tries installed German
// locales first, then compiles one into a temporary folder with localedef.
class DecimalCommaLocale {
public:
    DecimalCommaLocale()
    {
        // Querying with nullptr returns the current locale name. It is copied into a string
        // because a later setlocale call may overwrite the returned buffer. Both the destructor
        // and a rejected try_set restore from this copy.
        saved_ = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (try_set(name))
                return;
        // The shell's command -v exits nonzero when localedef is not on the PATH. why_ then keeps
        // a reason, so active() is false and the test skips or fails.
        if (std::system("command -v localedef >/dev/null 2>&1") != 0) {
            why_ = "no decimal-comma locale is installed and localedef is missing";
            return;
        }
        namespace fs = std::filesystem;
        dir_.emplace(u8"vd_locale");
        const std::string target = (dir_->path() / "de_DE.UTF-8").string();
        const std::string cmd = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
        // Any exit status above 1, or no compiled locale at the target path, is treated as
        // failure, and the reason is kept in why_.
        if (std::system(cmd.c_str()) > 1 || !fs::exists(target)) { // 1: warnings only
            why_ = "no decimal-comma locale is installed and localedef could not build de_DE";
            return;
        }
        ::setenv("LOCPATH", dir_->path().string().c_str(), 1);
        // This try_set relies on LOCPATH, just set, pointing setlocale at the temporary folder
        // that holds the compiled de_DE.UTF-8.
        if (!try_set("de_DE.UTF-8"))
            why_ = "the locale built with localedef could not be selected";
    }

    ~DecimalCommaLocale()
    {
        // The C locale goes back to the name saved at construction, and the C++ global locale goes
        // back to classic. LOCPATH is removed only when a temporary folder was made.
        set_c_locale(saved_.c_str());
        std::locale::global(std::locale::classic());
        if (dir_)
            ::unsetenv("LOCPATH");
    }

    // why_ starts as "not set" and only a successful try_set clears it, so every early return in
    // the constructor leaves the object inactive.
    bool active() const { return why_.empty(); }
    const std::string& why() const { return why_; }

private:
    // glibc keeps a small buffer for the LOCPATH search path that leak
    // checkers report; it is the C library's, not ours.
    static const char* set_c_locale(const char* name)
    {
        VD_LSAN_DISABLE();
        const char* r = std::setlocale(LC_ALL, name);
        VD_LSAN_ENABLE();
        return r;
    }

    bool try_set(const char* name)
    {
        if (set_c_locale(name) == nullptr)
            return false;
        // A locale that loads but still uses '.' is rolled back to the saved one and counts as a
        // miss, so the constructor's loop goes on to the next name.
        if (std::string(std::localeconv()->decimal_point) != ",") {
            set_c_locale(saved_.c_str());
            return false;
        }
        // std::locale(name) throws when the C++ library cannot build that name. The catch still
        // re-enables leak checking, and the attempt still counts as success.
        try {
            VD_LSAN_DISABLE();
            std::locale::global(std::locale(name));
            VD_LSAN_ENABLE();
        } catch (...) {
            VD_LSAN_ENABLE();
            // The C locale alone is what printf and strtod follow.
        }
        why_.clear();
        return true;
    }

    std::string saved_;
    std::string why_ = "not set";
    std::optional<vd_test::TempDir> dir_;
};

// Holds every output of take() that a locale could change, so that two runs can be compared field
// by field.
struct Snapshot {
    std::string precise;
    std::string fixed;
    std::optional<double> parsed;
    std::string document;
    double reader_value = 0;
    double reader_numeric = 0;
    double reader_constant = 0;
};

// Formats, parses and writes a small document with Float, Enumeration and Converter values, then
// reads that XML back. The reader fields therefore depend on both the writer and the parser.
Snapshot take()
{
    Snapshot s;
    s.precise = format_double_precise(1234.5678);
    s.fixed = format_double_fixed(-0.25);
    s.parsed = to_double("1.5e2");

    Document doc;
    auto& f = doc.emplace(make_node<Float>("F"));
    f.Value.set_value(0.1);
    f.Min.set_value(-2.5);
    f.Default.set_value(3.75);
    auto& e = doc.emplace(make_node<Enumeration>("E"));
    e.add_entry("A", "A", 1).NumericValue = 1.5;
    e.Value.set_value(1);
    auto& c = doc.emplace(make_node<Converter>("C"));
    c.Constant = {{"K", 0.125}};
    c.pValue = link_elem{"F"};
    s.document = to_xml_string(doc, make_test_description_header());

    auto ref = load_reference_xml(s.document.data(), s.document.size());
    s.reader_value = ref->import_node<Float>("F")->Value.value;
    s.reader_numeric = *ref->import_node<Enumeration>("E")->EnumEntry.at(0).NumericValue;
    pugi::xml_node ce = ref->find("Converter", "C");
    s.reader_constant = read_converter(ce)->Constant.at(0).value;
    return s;
}

} // namespace

TEST(Locale, NumbersAreTheSameUnderADecimalCommaLocale)
{
    // Taken under the starting locale. The literal expectations pin this run to '.' output before
    // any comparison uses it as the reference.
    const Snapshot reference = take();
    EXPECT_EQ(reference.precise, "1234.5678");
    EXPECT_EQ(reference.fixed, "-0.250000");
    EXPECT_EQ(reference.reader_value, 0.1);
    EXPECT_EQ(reference.reader_numeric, 1.5);
    EXPECT_EQ(reference.reader_constant, 0.125);

    DecimalCommaLocale locale;
    if (!locale.active())
        VD_SKIP_OR_FAIL_UNDER_CI("decimal-comma case: " + locale.why());
    // Proves the C library now prints a comma. If it still printed "1.5", the equality checks
    // below would pass without testing anything.
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale is in force for the C library";

    const Snapshot under = take();
    EXPECT_EQ(under.precise, reference.precise);
    EXPECT_EQ(under.fixed, reference.fixed);
    EXPECT_EQ(under.parsed, reference.parsed);
    EXPECT_EQ(under.document, reference.document);
    EXPECT_EQ(under.reader_value, reference.reader_value);
    EXPECT_EQ(under.reader_numeric, reference.reader_numeric);
    EXPECT_EQ(under.reader_constant, reference.reader_constant);
}
