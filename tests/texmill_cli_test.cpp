// The command line of texmill: help, version, malformed command lines and the values
// its readers accept, driven through the built program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "texmill_harness.hpp"

namespace {

using namespace TexmillTest;

// Runs texmill once per table row in a single empty temporary directory and compares the exit
// status and both output streams with the row. expectInOrder looks for a row's texts one after
// another, so help output is checked for wording and order but not for the padding in between.
// Because the directory is empty, a convert command line that the parser accepts still ends with
// status 1, and the message about the missing path is the sign that parsing passed. When the table
// is done the directory must still be empty. A second test compares whole streams where the table
// only searches for pieces.
struct Row {
    const char* what;
    std::vector<std::string> args;
    int status;
    // Each text must appear, in this order; none at all means the stream stays empty.
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// Each search starts where the previous match ended, so matches cannot overlap and a text that
// occurs only before the preceding one counts as lacking. ASSERT_NE leaves this helper alone, not
// the calling test, so the other stream and the remaining rows are still checked.
void expectInOrder(const std::string& stream, const std::vector<std::string>& texts, const char* name) {
    // Without this branch an empty list would accept any output, because the loop would have
    // nothing to look for.
    if (texts.empty()) {
        EXPECT_EQ(stream, "") << name;
        return;
    }
    std::size_t from = 0;
    for (const std::string& text : texts) {
        const std::size_t at = stream.find(text, from);
        ASSERT_NE(at, std::string::npos) << name << " lacks (in order) " << text << "\n--- " << name << ":\n"
                                         << stream;
        from = at + text.size();
    }
}

// The searches are exact, so the help texts below have to match the program's output letter for
// letter, including case and punctuation.
const std::string description = "Converting BLP1 Warcraft III format to/from PNG, JPEG, TGA, TIFF, BMP, GIF";
const std::string convertText = "Converts given blp or folder with blps to PNG";
const std::string statsText =
    "Collects statistics about BLP images in folder and saves examples of BLP's for each sample";
// An option and its description are separate entries, which leaves the column spacing between them
// free to change.
const std::vector<std::string> fullHelp = {description, "--help", "Show this help text", "--version", "Show version",
                                           "convert",   convertText, "stats", statsText};
const std::vector<std::string> convertHelp = {
    convertText,
    "INPUT_PATH",
    "input file or directory (batch mode)",
    "OUTPUT_PATH",
    "output file name or directory (need explicit format option)",
    "-h,--help",
    "Show this help text",
    "-i,--input-format",
    "Input file format, if not specified tries to infer from input file name. Values: blp png jpg tiff gif bmp.",
    "-f,--format",
    "Output file format, if not specified tries to infer from output file name. Values: blp png jpg tiff gif bmp.",
    "-q,--quality",
    "Quality level for formats with lossy compression (default 90)",
    "-p,--notPreserveStructure",
    "Will not produce subfolders while batch converting",
    "-s,--shallow",
    "Not look into subfolders while batch converting",
    "-b,--blpFormat",
    "Specifies what BLP internal format to use when converting to BLP. Values: jpg uncompressedWithAlpha "
    "uncompressedWithoutAlpha",
    "--min-mipmap-size",
    "Minimum size of mimmap side to include in resulted BLP file",
};
const std::vector<std::string> statsHelp = {statsText, "DIRECTORY",
                                            "Input folder that stores blps (subfolders are processed)", "OUTPUT_PATH",
                                            "Here blp samples would be stored"};

// The command ran, so the command line was accepted as it stands.
const std::vector<std::string> convertRan = {"texmill: user error (Given path is not exists!)\n"};

// Rows with status 0 expect an empty stderr and rows with status 1 an empty stdout. A rejected
// command line must name the offending piece first and, where listed, the usage line of the
// command being parsed after it. In the cluster -sftga, -s takes no value and -f takes the rest,
// so the error names -f and tga. Rows that end in convertRan prove acceptance: quality 150 or -5
// and a mipmap size of 0 or -3 get as far as the path check.
const Row rows[] = {
    {"no arguments", {}, 0, fullHelp, {}},
    {"top-level help", {"--help"}, 0, fullHelp, {}},
    {"top-level help before a command", {"--help", "convert"}, 0, fullHelp, {}},
    {"top-level help before anything", {"--help", "stats", "dir", "out", "extra"}, 0, fullHelp, {}},
    {"version", {"--version"}, 0, {"0.1.0.0\n"}, {}},
    {"no short top-level help", {"-h"}, 1, {}, {"-h", "Usage: texmill"}},
    {"convert help", {"convert", "-h"}, 0, convertHelp, {}},
    {"convert long help", {"convert", "--help"}, 0, {convertText, "INPUT_PATH"}, {}},
    {"stats help", {"stats", "--help"}, 0, statsHelp, {}},
    {"unknown command", {"frobnicate"}, 1, {}, {"frobnicate", "Usage: texmill"}},
    {"missing output path", {"convert", "in.png"}, 1, {}, {"OUTPUT_PATH", "Usage: texmill convert"}},
    {"short format", {"convert", "a", "b", "-f", "tga"}, 1, {},
     {"option -f: Unknown format tga", "Usage: texmill convert"}},
    {"long format with =", {"convert", "a", "b", "--format=tga"}, 1, {}, {"option --format: Unknown format tga"}},
    {"format in a cluster", {"convert", "a", "b", "-sftga"}, 1, {}, {"option -f: Unknown format tga"}},
    {"input format echoed as typed", {"convert", "a", "b", "--input-format", "TGA"}, 1, {},
     {"option --input-format: Unknown format TGA"}},
    {"blp format", {"convert", "a", "b", "-b", "Foo"}, 1, {}, {"option -b: Unknown blp format Foo"}},
    {"quality not a number", {"convert", "a", "b", "-q", "abc"}, 1, {}, {"option -q: cannot parse value `abc'"}},
    {"mipmap size not an integer", {"convert", "a", "b", "--min-mipmap-size", "1.5"}, 1, {},
     {"option --min-mipmap-size: cannot parse value `1.5'"}},
    {"no short mipmap size", {"convert", "a", "b", "-m", "4"}, 1, {}, {"-m", "Usage: texmill convert"}},
    {"stats missing output path", {"stats", "dir"}, 1, {}, {"OUTPUT_PATH", "Usage: texmill stats"}},
    {"stats surplus argument", {"stats", "dir", "out", "extra"}, 1, {}, {"extra", "Usage: texmill stats"}},
    {"format names ignore case", {"convert", "a", "b", "--format", "PNG"}, 1, {}, convertRan},
    {"integers unchecked", {"convert", "a", "b", "-q", "150", "--min-mipmap-size", "0"}, 1, {}, convertRan},
    {"negative integers", {"convert", "a", "b", "-q", "-5", "--min-mipmap-size", "-3"}, 1, {}, convertRan},
    {"options interleaved", {"convert", "-p", "a", "-s", "b", "-b", "UNCOMPRESSED1", "-i", "Jfif"}, 1, {}, convertRan},
    {"empty paths", {"convert", "", ""}, 1, {}, convertRan},
    {"stats of a missing directory", {"stats", "dir", "out"}, 1, {},
     {"texmill: user error (Provided directory dir doesn't exists!)\n"}},
};

TEST(TexmillCommandLine, OutcomesOfCommandLines) {
    const TempDir empty;
    for (const Row& row : rows) {
        // Tells which row failed, as the expectations below are the same lines for every row.
        SCOPED_TRACE(row.what);
        const Result result = runTexmill(empty.path(), row.args);
        EXPECT_EQ(result.status, row.status);
        expectInOrder(result.out, row.out, "stdout");
        expectInOrder(result.err, row.err, "stderr");
    }
    // Holds for all the rows together, including those that name an output path: a command that
    // fails must not have created it.
    EXPECT_TRUE(treeOf(empty.path()).empty());
}

// The table would let extra text before or after a match pass. Equality rules that out, so the
// version and the error are each the entire stream, ending in one newline.
TEST(TexmillCommandLine, VersionAndUserErrorsAreWholeLines) {
    const TempDir empty;
    EXPECT_EQ(runTexmill(empty.path(), {"--version"}).out, "0.1.0.0\n");
    EXPECT_EQ(runTexmill(empty.path(), {"convert", "a", "b"}).err, convertRan.front());
}

}  // namespace
