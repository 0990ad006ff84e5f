// The compiled-in help texts: every topic has its text, and the manual page
// names everything a user can type: every option of the option table, every
// key of the image and Magnify windows and the environment variables. The checks walk the tables themselves, so
// that a new option without its line in the manual fails here.
#include <gtest/gtest.h>  // before the X headers, which define None

#include "app/key_bindings.h"
#include "app/options.h"
#include "app/socket_commands.h"
#include "windows/help_texts.h"
#include "windows/help_window.h"

#include <X11/Xlib.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace test_help_texts {

namespace {

std::string manual() { return help_topic_text(0) ? help_topic_text(0) : ""; }

bool word_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The word stands in the text on its own: not as the start of a longer name
// ("-slab" inside "-slabs" does not count) nor as the end of one.
bool mentions(const std::string &text, const std::string &word)
{
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        const bool starts = at == 0 || !word_char(text[at - 1]) || !word_char(word[0]);
        const bool ends = end == text.size() || !word_char(text[end]);
        if (starts && ends) return true;
    }
    return false;
}

// An option in the manual's option list: at the start of a line (after the
// indent), so that a mention in passing does not count as its entry.
bool has_entry(const std::string &text, const std::string &option)
{
    for (size_t at = text.find("\n  " + option); at != std::string::npos;
         at = text.find("\n  " + option, at + 1)) {
        const size_t end = at + 3 + option.size();
        if (end == text.size() || !word_char(text[end])) return true;
    }
    return false;
}

}  // namespace

TEST(HelpTexts, EveryTopicHasAPlainTextThatBeginsWithANewline)
{
    std::set<std::string> files;
    for (size_t i = 0; i < HELP_TOPIC_COUNT; i++) {
        SCOPED_TRACE(help_topics[i].file);
        const char *text = help_topic_text(long(i));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text[0], '\n');
        EXPECT_GT(strlen(text), 200u);
        for (const char *p = text; *p; p++)
            ASSERT_TRUE(*p == '\n' || (*p >= ' ' && *p <= '~')) << "byte " << int(*p) << " at " << (p - text);
        EXPECT_TRUE(files.insert(help_topics[i].file).second) << "two topics share a file";
    }
    EXPECT_EQ(HELP_TOPIC_COUNT, 13u);
    EXPECT_EQ(help_topic_text(-1), nullptr);
    EXPECT_EQ(help_topic_text(long(HELP_TOPIC_COUNT)), nullptr);
    EXPECT_EQ(embedded_help_text("no_such_topic"), nullptr);
    EXPECT_EQ(embedded_help_text(nullptr), nullptr);
}

TEST(HelpTexts, TheManualHasAnEntryForEveryOptionOfTheOptionTable)
{
    const std::string text = manual();
    size_t count = 0;
    for (size_t i = 0; const char *name = option_table_name(i); i++, count++) {
        std::string option = name;
        // The row that stands for any other word beginning with "-ps".
        if (option.back() == '*') {
            option.pop_back();
            EXPECT_TRUE(mentions(text, "beginning with " + option)) << name;
            continue;
        }
        EXPECT_TRUE(has_entry(text, option)) << "the manual has no entry for " << option;
    }
    EXPECT_GT(count, 100u);
    // The options that the start-up takes before the table is consulted.
    for (const char *option : {"-help", "-HELP", "-version"}) EXPECT_TRUE(has_entry(text, option)) << option;
}

TEST(HelpTexts, TheManualListsTheOptionsInAlphabeticalOrder)
{
    const std::string text = manual();
    const size_t from = text.find("\nOPTIONS\n"), to = text.find("\nUSAGE\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::vector<std::string> entries;
    for (size_t at = text.find("\n  -", from); at != std::string::npos && at < to;
         at = text.find("\n  -", at + 1)) {
        const size_t end = text.find_first_of(" \n", at + 3);
        entries.push_back(text.substr(at + 3, end - at - 3));
    }
    ASSERT_GT(entries.size(), 100u);
    // Alphabetical without regard to case; "-help" and "-HELP" may stand
    // either way round.
    auto folded = [](std::string s) {
        for (char &c : s) c = char(tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (size_t i = 1; i < entries.size(); i++)
        EXPECT_LE(folded(entries[i - 1]), folded(entries[i])) << entries[i - 1] << " before " << entries[i];
}

TEST(HelpTexts, TheManualNamesTheEnvironmentVariablesAndTheHelpMenuTopicsTheirWindows)
{
    const std::string text = manual();
    for (const char *variable : {"VESK_SHOW_PIXELS", "NO_VESK_BEAM_CENTER", "VESK_DISPLAY_PORT", "VESK_PATTERN",
                                 "VESK_SOCKET_ADDRESS", "RUZOZEZ", "XFORMSTATUSFILE"})
        EXPECT_TRUE(mentions(text.substr(text.find("\nENVIRONMENT\n")), variable)) << variable;
    for (const char *section :
         {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nOPTIONS\n", "\nUSAGE\n", "\nREMOTE CONTROL\n",
          "\nEXAMPLES\n", "\nENVIRONMENT\n", "\nDIAGNOSTICS\n", "\nRELATED PROGRAMS\n"})
        EXPECT_NE(text.find(section), std::string::npos) << section;
}

// The key table of the image and Magnify windows: every key has its line in
// the manual's list of keys (the two cases of a letter share one).
TEST(HelpTexts, TheManualNamesEveryKeyOfTheImageAndMagnifyWindows)
{
    const std::string text = manual();
    const size_t from = text.find("Keys of the image and Magnify windows:");
    ASSERT_NE(from, std::string::npos);
    const std::string keys = text.substr(from, text.find("\n\n", from) - from);
    ASSERT_GT(IMAGE_KEY_BINDING_COUNT, 10u);
    for (size_t i = 0; i < IMAGE_KEY_BINDING_COUNT; i++) {
        const char *name = XKeysymToString(image_key_bindings[i].key);
        ASSERT_NE(name, nullptr);
        const std::string shown = strcmp(name, "question") == 0 ? "?" : name;
        EXPECT_TRUE(mentions(keys, "    " + shown) || mentions(keys, " " + shown + ",") ||
                    mentions(keys, ", " + shown))
            << "the manual does not list the key " << shown;
    }
}

// The remote commands: every keyword of the command table has its line in
// the manual's list of commands.
TEST(HelpTexts, TheManualListsEveryRemoteCommand)
{
    const std::string text = manual();
    const size_t from = text.find("\nREMOTE CONTROL\n"), to = text.find("\nEXAMPLES\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string commands = text.substr(from, to - from);
    size_t count = 0;
    const socket_command *table = socket_command_table(&count);
    ASSERT_GT(count, 20u);
    for (size_t i = 0; i < count; i++) {
        if (!table[i].keyword) continue;  // the spot line, told by its form
        EXPECT_NE(commands.find("\n    " + std::string(table[i].keyword) + " "), std::string::npos)
            << "the manual does not list the command " << table[i].keyword;
    }
    // The spot lines of a pack.
    EXPECT_TRUE(mentions(commands, "x y type"));
}

}  // namespace test_help_texts
