// The INI reader of config.ini on the files people really write: comments,
// Windows line ends, DEFAULT, references, continuation lines, and the mistakes that must make
// a file count as broken.
#include <gtest/gtest.h>

#include "common/ini_file.hpp"

namespace tv {
namespace {

// Parses text that is expected to be good. On failure it records the reason and returns an empty
// file, so the test goes on to its own checks instead of reading an empty optional.
IniFile parsed(std::string_view text) {
    std::string error;
    auto ini = IniFile::parse(text, &error);
    EXPECT_TRUE(ini) << error;
    return ini ? *ini : *IniFile::parse("");
}

TEST(IniFileTest, SectionsExactKeysWithoutCase) {
    const IniFile ini = parsed(
        "# model settings\r\n"
        "; written on Windows\r\n"
        "[TEXT]\r\n"
        "API_Key = sk-abc\r\n"
        "base_url: http://127.0.0.1:8000/v1\r\n"
        "model =\r\n"
        "[text]\r\n"
        "model = lower\r\n");
    // Section names keep their case, so TEXT and text are two sections and not a duplicate. Keys
    // ignore it: API_Key is found as api_key and as API_KEY.
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"TEXT", "text"}));
    EXPECT_EQ(ini.get("TEXT", "api_key"), "sk-abc");
    EXPECT_EQ(ini.get("TEXT", "API_KEY"), "sk-abc");
    EXPECT_EQ(ini.get("TEXT", "base_url"), "http://127.0.0.1:8000/v1");
    EXPECT_EQ(ini.get("TEXT", "model"), "");  // there, and empty
    EXPECT_EQ(ini.get("text", "model"), "lower");
    EXPECT_EQ(ini.get("Text", "model"), std::nullopt);
    EXPECT_EQ(ini.get("TEXT", "missing"), std::nullopt);
}

TEST(IniFileTest, DefaultFillsGapsAndIsNoSection) {
    const IniFile ini = parsed(
        "[DEFAULT]\n"
        "base_url = https://ai.example/v1\n"
        "api_key = sk-shared\n"
        "[TEXT]\n"
        "api_key = sk-text\n"
        "[IMAGE]\n"
        "model = painter\n");
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"TEXT", "IMAGE"}));
    EXPECT_FALSE(ini.has_section("DEFAULT"));
    EXPECT_EQ(ini.get("TEXT", "api_key"), "sk-text");
    EXPECT_EQ(ini.get("IMAGE", "api_key"), "sk-shared");
    EXPECT_EQ(ini.get("IMAGE", "base_url"), "https://ai.example/v1");
    // DEFAULT fills gaps only in sections that exist. It has a base_url, but asking for it through
    // VIDEO still gives nothing.
    EXPECT_EQ(ini.get("VIDEO", "base_url"), std::nullopt);  // no such section
    EXPECT_TRUE(parsed("[DEFAULT]\nmodel = x\n").sections().empty());
}

TEST(IniFileTest, References) {
    const IniFile ini = parsed(
        "[DEFAULT]\n"
        "host = 192.168.1.10\n"
        "[TEXT]\n"
        "port = 8000\n"
        "base_url = http://%(host)s:%(PORT)s/v1\n"
        "discount = 50%%\n"
        "lone = 50% off\n"
        "unknown = %(nowhere)s\n"
        "loop = %(loop)s\n"
        "chain = <%(base_url)s>\n"
        "open = %(host\n");
    // The host comes from DEFAULT and the port from the section itself, found as PORT because
    // references ignore case as well.
    EXPECT_EQ(ini.get("TEXT", "base_url"), "http://192.168.1.10:8000/v1");
    // A referenced value is expanded in turn: chain pulls in base_url, which pulls in host and
    // port.
    EXPECT_EQ(ini.get("TEXT", "chain"), "<http://192.168.1.10:8000/v1>");
    EXPECT_EQ(ini.get("TEXT", "discount"), "50%");
    // Values that cannot be read count as absent.
    for (const char* key : {"lone", "unknown", "loop", "open"}) {
        std::string error;
        // The file itself parses; the fault shows only when the value is read. Here that is a bare
        // percent sign, a name that is not there, a key that refers to itself and a reference that
        // is never closed.
        EXPECT_EQ(ini.get("TEXT", key, &error), std::nullopt) << key;
        EXPECT_FALSE(error.empty()) << key;
    }
}

TEST(IniFileTest, ContinuationLinesAndBlankLines) {
    const IniFile ini = parsed(
        "[TEXT]\n"
        "available_models = a,\n"
        "    b,\n"
        "\n"
        "    c\n"
        "\n"
        "model = m ; not a comment\n"
        "  # an indented comment\n"
        "key=  spaced value  \n");
    // Indented lines continue the value, joined by newlines and without their indent. The blank
    // line between b and c is kept as an empty line, while the one after c is dropped because no
    // continuation follows it.
    EXPECT_EQ(ini.get("TEXT", "available_models"), "a,\nb,\n\nc");
    // A semicolon after the value has begun is part of it. The indented # line below is skipped as
    // a comment and not taken as a continuation of model.
    EXPECT_EQ(ini.get("TEXT", "model"), "m ; not a comment");
    EXPECT_EQ(ini.get("TEXT", "key"), "spaced value");
}

TEST(IniFileTest, BrokenFiles) {
    struct Case {
        const char* name;
        const char* text;
    };
    // MODEL repeats model because keys ignore case. The second [TEXT] is refused even though it is
    // empty and another section stands between the two, whereas a second [DEFAULT] fails only when
    // a key repeats.
    const Case cases[] = {
        {"duplicate section", "[TEXT]\nmodel = a\n[IMAGE]\n[TEXT]\n"},
        {"duplicate key", "[TEXT]\nmodel = a\nMODEL = b\n"},
        {"duplicate key in DEFAULT", "[DEFAULT]\nk = 1\n[DEFAULT]\nk = 2\n"},
        {"line before any section", "model = a\n[TEXT]\n"},
        {"line without delimiter", "[TEXT]\njust words\n"},
        {"empty key", "[TEXT]\n= value\n"},
        {"not UTF-8", "[TEXT]\nmodel = \xff\xfe\n"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(IniFile::parse(c.text, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // DEFAULT may be opened twice as long as no key repeats.
    EXPECT_TRUE(IniFile::parse("[DEFAULT]\na = 1\n[DEFAULT]\nb = 2\n[TEXT]\n"));
}

}  // namespace
}  // namespace tv
