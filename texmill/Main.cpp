// texmill: parse the command line, run the one command, turn every failure into the
// message and exit status the command line promises.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Codec/Picture/FileIO.hpp"
#include "texmill/Convert.hpp"
#include "texmill/File.hpp"
#include "texmill/Platform.hpp"
#include "texmill/Statistics.hpp"

namespace Texmill {
namespace {

constexpr const char* versionText = "0.1.0.0";
constexpr const char* description = "Converting BLP1 Warcraft III format to/from PNG, JPEG, TGA, TIFF, BMP, GIF";
constexpr const char* helpText = "Show this help text";

// The samples are collected completely before saving starts, so a failure while collecting leaves
// saveSamples uncalled.
void statsCommand(const std::string& directory, const std::string& outputPath) {
    saveSamples(outputPath, collectSamples(directory));
}

// ---------------------------------------------------------------------------------------
// Option values. CLI11 keeps them as typed; they are read after parsing so that a
// reader's message can name the option the way the user wrote it.

// A bad option value; reported like CLI11's own errors, with the usage.
class OptionValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An option that consumes a value. typedName needs this table to tell a value from an option,
// because a value may itself look like one.
struct ValueOption {
    char shortName;  // '\0' when there is none
    std::string_view longName;
};

// These names repeat the ones registered with CLI11 in CommandLine's constructor. Change both
// together, and add a new valued option to valueOptions too, or typedName misreads the arguments.
constexpr ValueOption inputFormatOption{'i', "input-format"};
constexpr ValueOption formatOption{'f', "format"};
constexpr ValueOption qualityOption{'q', "quality"};
constexpr ValueOption blpFormatOption{'b', "blpFormat"};
constexpr ValueOption minMipmapSizeOption{'\0', "min-mipmap-size"};
constexpr ValueOption valueOptions[] = {inputFormatOption, formatOption, qualityOption, blpFormatOption,
                                        minMipmapSizeOption};

bool takesValue(char shortName) {
    for (const ValueOption& option : valueOptions) {
        // An option with no short form holds '\0', which must not match a character from the
        // arguments.
        if (option.shortName != '\0' && option.shortName == shortName) return true;
    }
    return false;
}

bool takesValue(std::string_view longName) {
    for (const ValueOption& option : valueOptions) {
        if (option.longName == longName) return true;
    }
    return false;
}

// The name under which the option last appeared among the arguments, read the way CLI11
// splits them: "--name value", "--name=value", "-x value", "-xvalue", flags clustered in
// front ("-psxvalue"), and nothing after "--".
std::string typedName(const std::vector<std::string>& arguments, const ValueOption& option) {
    // The long name stands when the scan finds no occurrence.
    std::string found = "--" + std::string(option.longName);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--") break;
        if (argument.starts_with("--")) {
            // For "--format=png" the '=' is at 8, so 8 - 2 = 6 characters give "format". Without
            // '=' the count is huge and substr stops at the end of the argument.
            const std::string_view name = argument.substr(2, argument.find('=') - 2);
            if (name == option.longName) found = "--" + std::string(name);
            // The value is the next argument, so it is stepped over: in "--quality -f" the "-f" is
            // not taken for the format option.
            if (takesValue(name) && argument.find('=') == std::string_view::npos) ++i;
        } else if (argument.size() > 1 && argument[0] == '-') {
            // Walks a cluster up to the first option with a value; what follows it is that value.
            // In "-psq5" the flags p and s are passed over, q matches and "5" is not examined.
            for (std::size_t j = 1; j < argument.size(); ++j) {
                if (!takesValue(argument[j])) continue;
                if (argument[j] == option.shortName) found = std::string{'-', option.shortName};
                // Nothing follows the letter in this argument, so its value is the next one and is
                // skipped, as with "-q 5".
                if (j + 1 == argument.size()) ++i;
                break;
            }
        }
    }
    return found;
}

// Accepts an optional '-' and decimal digits, nothing else. The digits are checked first because
// std::stoll alone would also take leading blanks, a '+' and trailing text.
std::int64_t integerValue(const std::string& text) {
    const std::string_view digits = std::string_view(text).substr(text.starts_with('-') ? 1 : 0);
    const bool wellFormed =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    std::size_t used = 0;
    try {
        if (wellFormed) {
            const long long value = std::stoll(text, &used);
            if (used == text.size()) return value;
        }
    } catch (const std::out_of_range&) {
    }
    // Malformed text and numbers outside the range of long long both arrive here, so they share
    // one message.
    throw std::invalid_argument("cannot parse value `" + text + "'");
}

// Throws std::invalid_argument because that is the type readOption catches to add the option's
// name; another exception type would bypass the usage message. The same holds for blpFormatValue
// and integerValue.
ConvertFormat formatValue(const std::string& text) {
    const auto format = parseConvertFormat(text);
    if (!format) throw std::invalid_argument("Unknown format " + text);
    return *format;
}

BlpFormat blpFormatValue(const std::string& text) {
    const auto format = parseBlpFormat(text);
    if (!format) throw std::invalid_argument("Unknown blp format " + text);
    return *format;
}

// Reads the option's value when it was given, else keeps the default.
template <class T, class Read>
T readOption(const CLI::Option* cli, const std::string& text, T fallback, Read read,
             const std::vector<std::string>& arguments, const ValueOption& option) {
    // The count, not the text, tells whether the option was given, so an option given with empty
    // text still goes to its reader.
    if (cli->count() == 0) return fallback;
    try {
        return read(text);
    } catch (const std::invalid_argument& error) {
        // With "-q abc" the message becomes "option -q: cannot parse value `abc'", and with
        // "--quality abc" it names "--quality" instead.
        throw OptionValueError("option " + typedName(arguments, option) + ": " + error.what());
    }
}

// ---------------------------------------------------------------------------------------
// The command line.

struct StatsArguments {
    std::string directory;
    std::string outputPath;
};

// The convert arguments as CLI11 stores them, before conversion to ConvertOptions. The pointers
// refer to options owned by the CLI::App and serve to ask whether each option was given.
struct RawConvert {
    std::string input, output, inputFormat, format, quality, blpFormat, minMipmapSize;
    bool notPreserveStructure = false;
    bool shallow = false;
    CLI::Option *inputFormatOption = nullptr, *formatOption = nullptr, *qualityOption = nullptr,
                *blpFormatOption = nullptr, *minMipmapSizeOption = nullptr;
};

// Ties the parser to the variables it fills. CLI11 keeps references to the members of raw and
// statsArguments, so the object must stay in place from construction until parsing is over; hence
// it is passed by reference.
struct CommandLine {
    CLI::App app;
    CLI::App* convert = nullptr;
    CLI::App* stats = nullptr;
    RawConvert raw;
    StatsArguments statsArguments;

    explicit CommandLine(const std::string& program) : app(description, program) {
        // CLI11 reads "/x" as an option on Windows; here it is a path, as everywhere.
        app.allow_windows_style_options(false);
        // The top level takes the long form alone; "-h" is added separately for each subcommand
        // below.
        app.set_help_flag("--help", helpText);
        app.set_version_flag("--version", versionText, "Show version");
        // Zero subcommands pass the parser here, and parseCommandLine raises the error for that
        // case itself. The upper limit of one lets current() take the first selected subcommand.
        app.require_subcommand(0, 1);

        convert = app.add_subcommand("convert", "Converts given blp or folder with blps to PNG");
        convert->set_help_flag("-h,--help", helpText);
        convert->add_option("INPUT_PATH", raw.input, "input file or directory (batch mode)")->required()->type_name("");
        convert->add_option("OUTPUT_PATH", raw.output, "output file name or directory (need explicit format option)")
            ->required()
            ->type_name("");
        // Options with a value show CLI11's default metavariable, ARG.
        const auto valued = [&](const char* names, std::string& into, const char* help) {
            return convert->add_option(names, into, help)->type_name("ARG");
        };
        raw.inputFormatOption = valued("-i,--input-format", raw.inputFormat,
                                       "Input file format, if not specified tries to infer from input file name. "
                                       "Values: blp png jpg tiff gif bmp.");
        raw.formatOption = valued("-f,--format", raw.format,
                                  "Output file format, if not specified tries to infer from output file name. "
                                  "Values: blp png jpg tiff gif bmp.");
        raw.qualityOption =
            valued("-q,--quality", raw.quality, "Quality level for formats with lossy compression (default 90)");
        convert->add_flag("-p,--notPreserveStructure", raw.notPreserveStructure,
                          "Will not produce subfolders while batch converting");
        convert->add_flag("-s,--shallow", raw.shallow, "Not look into subfolders while batch converting");
        raw.blpFormatOption = valued("-b,--blpFormat", raw.blpFormat,
                                     "Specifies what BLP internal format to use when converting to BLP. "
                                     "Values: jpg uncompressedWithAlpha uncompressedWithoutAlpha");
        raw.minMipmapSizeOption = valued("--min-mipmap-size", raw.minMipmapSize,
                                         "Minimum size of mimmap side to include in resulted BLP file");

        stats = app.add_subcommand(
            "stats", "Collects statistics about BLP images in folder and saves examples of BLP's for each sample");
        stats->set_help_flag("-h,--help", helpText);
        stats->add_option("DIRECTORY", statsArguments.directory,
                          "Input folder that stores blps (subfolders are processed)")
            ->required()
            ->type_name("");
        stats->add_option("OUTPUT_PATH", statsArguments.outputPath, "Here blp samples would be stored")
            ->required()
            ->type_name("");
    }

    // Call after a successful parse. Starts from the defaults in ConvertOptions and replaces what
    // was given. With several bad values, the first in the order of these reads is reported. The
    // arguments are needed just to name the option in that message.
    ConvertOptions convertOptions(const std::vector<std::string>& arguments) const {
        ConvertOptions options;
        options.convertInput = raw.input;
        options.convertOutput = raw.output;
        // The unqualified inputFormatOption is the name table's constant, while
        // raw.inputFormatOption is CLI11's option; the other reads pair them the same way.
        options.convertInputFormat = readOption(raw.inputFormatOption, raw.inputFormat, options.convertInputFormat,
                                                formatValue, arguments, inputFormatOption);
        options.convertOutputFormat = readOption(raw.formatOption, raw.format, options.convertOutputFormat,
                                                 formatValue, arguments, formatOption);
        options.convertQuality =
            readOption(raw.qualityOption, raw.quality, options.convertQuality, integerValue, arguments, qualityOption);
        // The flag is worded negatively on the command line, so its absence gives true here.
        options.convertPreserveStructure = !raw.notPreserveStructure;
        options.convertShallow = raw.shallow;
        options.convertBlpFormat = readOption(raw.blpFormatOption, raw.blpFormat, options.convertBlpFormat,
                                              blpFormatValue, arguments, blpFormatOption);
        options.convertMinMipmapSize = readOption(raw.minMipmapSizeOption, raw.minMipmapSize,
                                                  options.convertMinMipmapSize, integerValue, arguments,
                                                  minMipmapSizeOption);
        return options;
    }

    // The app whose usage goes with an error: the command named, if any.
    const CLI::App& current() const {
        const auto selected = app.get_subcommands();
        return selected.empty() ? app : *selected.front();
    }

    void printUsageError(const std::string& message) const {
        const CLI::App& where = current();
        // The usage line needs the full command, for example "texmill convert", but a subcommand
        // knows just its own name.
        const std::string name = &where == &app ? app.get_name() : app.get_name() + " " + where.get_name();
        std::cerr << message << "\n\n"
                  << CLI::Formatter().make_usage(&where, name)
                  << "Run with --help for more information.\n";
    }
};

// The outcome when parsing already settled the run: main returns the status and runs no command.
struct Exit {
    int status;
};
using Command = std::variant<Exit, ConvertOptions, StatsArguments>;

// Parses the arguments after the program's name; help, version and every malformed
// command line end here.
Command parseCommandLine(CommandLine& line, const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        std::cout << line.app.help();
        return Exit{0};
    }
    try {
        // CLI11 takes the arguments last first.
        line.app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
        if (line.convert->parsed()) return line.convertOptions(arguments);
        if (line.stats->parsed()) return line.statsArguments;
        throw CLI::RequiredError::Subcommand(1);
    } catch (const CLI::CallForHelp&) {
        // app.help() would show the command named after a top-level --help; the top level
        // asked, so the top level answers.
        const bool topLevel = line.app.get_help_ptr()->count() > 0;
        std::cout << (topLevel ? line.app.get_formatter()->make_help(&line.app, line.app.get_name(),
                                                                     CLI::AppFormatMode::Normal)
                               : line.app.help());
        return Exit{0};
    } catch (const CLI::CallForAllHelp&) {
        std::cout << line.app.help("", CLI::AppFormatMode::All);
        return Exit{0};
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << '\n';
        return Exit{0};
    } catch (const CLI::ParseError& error) {
        line.printUsageError(error.what());
        return Exit{1};
    } catch (const OptionValueError& error) {
        line.printUsageError(error.what());
        return Exit{1};
    }
}

// ---------------------------------------------------------------------------------------
// Standard output and error. What is written to them is buffered, so a full disk, a closed
// stream or a failing close shows only when they are flushed or closed; that fails the run
// like any other failure.

// Standard output's first failure, as errno, kept for the check at exit: a failed flush
// leaves nothing for a later one to report. It is 0 when the C library dropped the reason
// (a write that failed while a line was buffered).
std::optional<int> standardOutputError;

// errno means something only where a call reports failure, so it is cleared before.
void noteOutputFailure(bool failed) {
    if (failed && !standardOutputError) standardOutputError = errno;
}

void flushStandardOutput() {
    errno = 0;
    std::cout.flush();
    noteOutputFailure(!std::cout || std::ferror(stdout));
}

int closeStandardStreams(const std::string& program, int status) {
    flushStandardOutput();
    errno = 0;
    noteOutputFailure(std::fclose(stdout) != 0);
    if (standardOutputError) {
        const int error = *standardOutputError;
        std::cerr << program << ": standard output: "
                  << (error != 0 ? std::string("write: ") + std::strerror(error) : "write error") << '\n';
        status = 1;
    }
    // Nowhere is left to say that standard error failed.
    const bool errorFailed = !std::cerr.flush() || std::ferror(stderr);
    if (std::fclose(stderr) != 0 || errorFailed) status = 1;
    return status;
}

// ---------------------------------------------------------------------------------------
// Running the command.

int failed(const std::string& program, const std::string& message) {
    flushStandardOutput();
    std::cerr << program << ": " << message << '\n';
    return 1;
}

int run(const std::string& program, const Command& command) {
    try {
        if (const auto* options = std::get_if<ConvertOptions>(&command)) convertCommand(*options);
        if (const auto* stats = std::get_if<StatsArguments>(&command)) {
            statsCommand(stats->directory, stats->outputPath);
        }
        return 0;
    } catch (const UserError& error) {
        return failed(program, "user error (" + std::string(error.what()) + ")");
    } catch (const std::bad_alloc&) {
        return failed(program, "not enough memory");
    } catch (const std::exception& error) {
        // IoError carries the platform's description naming the path; a library's
        // logic_error or runtime_error its own text.
        return failed(program, error.what());
    }
}

}  // namespace
}  // namespace Texmill

int main(int argc, char** argv) {
    std::vector<std::string> arguments = Texmill::programArguments(argc, argv);
    const std::string program = Texmill::programName(arguments.empty() ? "texmill" : arguments.front());
    if (!arguments.empty()) arguments.erase(arguments.begin());
    Texmill::removeTemporariesOnInterrupt();
    Texmill::CommandLine line(program);
    const Texmill::Command command = Texmill::parseCommandLine(line, arguments);
    const auto* exit = std::get_if<Texmill::Exit>(&command);
    return Texmill::closeStandardStreams(program, exit ? exit->status : Texmill::run(program, command));
}
