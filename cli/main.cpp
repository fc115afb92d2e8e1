// velmora-cli: the window's three conversions without a window.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/progress_line.h"
#include "convert/batch.h"
#include "convert/commands.h"
#include "convert/icon_export.h"
#include "convert/shell_words.h"
#include "convert/webp_export.h"
#include "image/bitmap.h"
#include "image/image_format.h"
#include "platform/command_line.h"
#include "platform/console_output.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/interrupt_cleanup.h"
#include "platform/native_separators.h"
#include "platform/process_heap.h"
#include "platform/stream.h"
#include "platform/version.h"
#include "platform/wildcard_expansion.h"
#ifdef VELMORA_WITH_SVG
#include "codecs/svg/svg_document.h"
#endif

namespace {

// The sources and options listed are those this build has: SVG and WebP depend
// on the libraries it was built with (a Windows build without QtSvg has no SVG).
constexpr const char* kUsage =
    "Usage: velmora-cli COMMAND [OPTIONS] SRC...\n"
    "\n"
    "Converts images (PNG, BMP, JPEG, GIF, ICO, CUR"
#ifdef VELMORA_WITH_SVG
    ", SVG"
#endif
#ifdef VELMORA_WITH_WEBP
    ", WebP"
#endif
    ").\n"
    "\n"
    "Commands:\n"
    "  bmp   save as BMP (32 bits with alpha, 24 when opaque); the writer follows\n"
    "        the output's extension (.png: PNG)\n"
    "  ico   write an icon, by default with 256, 128, 64 and 32 pixel images\n"
#ifdef VELMORA_WITH_SVG
    "        (an SVG is drawn afresh at each size)\n"
#endif
    "  webp  encode with the cwebp program beside velmora-cli\n"
    "\n"
    "Every name is a source, saved beside it with its final extension replaced by\n"
    "the command's (a.png -> a.bmp). An existing output is replaced; a read-only\n"
    "one is not. An output that would replace a source, or that two sources\n"
    "would share, is refused before anything is read.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE  save to FILE (only with a single source)\n"
#ifdef VELMORA_WITH_SVG
    "  -v, --verbose      print the WebP encoder's command, quoted for a shell, and\n"
    "                     the SVG renderer's warnings and protections\n"
#else
    "  -v, --verbose      print the WebP encoder's command, quoted for a shell\n"
#endif
    "  -j, --jobs N       convert N sources at once (default: one per core)\n"
    "  -q, --quiet        no progress line on a terminal during a long run\n"
    "  --max-pixels N     refuse, from its header, an image of more than N pixels\n"
    "                     (default 268435456, a 1 GiB bitmap; 0: only the\n"
    "                     2147483647 pixels a bitmap can hold)\n"
#ifdef VELMORA_WITH_SVG
    "  --svg-time-limit SECONDS\n"
    "                     CPU time for drawing one SVG source, all its sizes\n"
    "                     together (default 20)\n"
    "  --svg-max-bytes N  refuse an SVG source of more than N bytes (default\n"
    "                     67108864, 64 MiB; 0: no limit)\n"
#endif
    "  --sizes LIST       ico: the image sizes, 1 to 256, e.g. 16,24,32,48,64,256\n"
    "                     for a Windows application or 16,32,48 for a favicon\n"
    "  --fit MODE         ico: stretch (default) resamples to the square; pad\n"
    "                     centres a source that is not square on a transparent square\n"
    "  -h, --help         show this text\n"
    "  -V, --version      show the version\n"
    "  --                 end of options: the names after it are sources\n"
    "\n"
    "Success prints nothing. Each failure prints one line 'velmora-cli: SRC: MESSAGE'\n"
    "to standard error, in the order of the sources; the other sources still run.\n"
    "Exit status: 0 when all succeeded, 1 when any failed, 2 for a usage error.\n";

// Each job's temporary files and encoder take slots of the interrupt cleanup.
constexpr unsigned kMaxJobs = 64;

// Filled while the arguments are parsed and passed on as const from then on, so the workers can
// read it together without a lock.
struct Options {
    // Unset means that each destination is derived from its source's name.
    std::optional<std::string> output;
    bool verbose = false;
    unsigned jobs = 0;  // 0: one per core
    bool quiet = false;
    velmora::IconExportOptions icon;
    std::string iconOption;  // the first icon option given, for its usage error
    bool help = false;
    bool version = false;
};

// Thrown before any job starts and turned into exit status 2 by main. It has no base class, so
// handlers for velmora::Error or std::exception do not catch it.
struct UsageError {
    std::string message;
};

// One entry per option: a new option is a line here and a field in Options.
struct OptionRule {
    // Written without the leading dashes, which the parser strips before the look-up.
    std::string_view longName;
    char shortName;  // 0: long form only
    // Decides whether the parser may consume the following argument, so a wrong entry here would
    // swallow a source or leave a value behind as one.
    bool takesValue;
    std::function<void(Options&, const std::string& value)> apply;
};

// Digits only, few enough that the number cannot overflow its parse.
bool IsShortNumber(const std::string& value, size_t maxDigits) {
    // Signs, spaces and an empty string fail as well, so a value such as "-5" never reaches the
    // parse.
    return !value.empty() && value.size() <= maxDigits &&
           value.find_first_not_of("0123456789") == std::string::npos;
}

// A pixel limit for this run; 0 leaves only the bitmap's own limit.
void ApplyMaxPixels(const std::string& value) {
    // Eighteen digits stay below 9223372036854775807, the largest signed 64-bit number.
    if (!IsShortNumber(value, 18)) throw UsageError{"--max-pixels needs a number of pixels"};
    // Takes effect through the library while the arguments are still being parsed, not through
    // Options, so the jobs need not pass it along.
    velmora::SetMaxLoadPixels(std::stoll(value));
}

void ApplyJobs(Options& options, const std::string& value) {
    // Unusable text becomes 0, which the range check refuses together with a typed 0: "abc", "0",
    // "65" and "1000" all give the same message.
    const unsigned jobs = IsShortNumber(value, 3) ? unsigned(std::stoi(value)) : 0;
    if (jobs < 1 || jobs > kMaxJobs)
        throw UsageError{"-j/--jobs needs a number from 1 to " + std::to_string(kMaxJobs)};
    options.jobs = jobs;
}

void ApplySvgTimeLimit(const std::string& value) {
    // Unlike the pixel and byte limits, 0 does not mean unlimited here, so it can stand for an
    // unusable value. At most 999999 seconds are accepted.
    const int seconds = IsShortNumber(value, 6) ? std::stoi(value) : 0;
    if (seconds == 0) throw UsageError{"--svg-time-limit needs a whole number of seconds"};
#ifdef VELMORA_WITH_SVG
    // A build without SVG still checks the value but has nothing to set, so the same command line
    // is accepted by both kinds of build.
    velmora::SetSvgTimeLimit(seconds);
#endif
}

void ApplySvgMaxBytes(const std::string& value) {
    // 0 passes this check, as it stands for no limit.
    if (!IsShortNumber(value, 18)) throw UsageError{"--svg-max-bytes needs a number of bytes"};
#ifdef VELMORA_WITH_SVG
    velmora::SetSvgMaxBytes(std::stoull(value));
#endif
}

// Parses an icon option's value; a bad value is a usage error.
template <typename Parse>
void ApplyIconOption(Options& options, const char* name, Parse parse) {
    try {
        parse();
    } catch (const velmora::Error& error) {
        // The parsers throw the library's error, which would otherwise not reach the exit status
        // for a usage error.
        throw UsageError{error.what()};
    }
    // Recorded only after a successful parse, and only the first: "--fit pad --sizes 16" keeps
    // "--fit", which Run names if the command is not ico.
    if (options.iconOption.empty()) options.iconOption = name;
}

// Built at the first call and never changed afterwards, so the pointers that FindOption returns
// into it stay valid for the rest of the run.
const std::vector<OptionRule>& OptionTable() {
    static const std::vector<OptionRule> rules = {
        {"output", 'o', true, [](Options& o, const std::string& v) { o.output = v; }},
        {"verbose", 'v', false, [](Options& o, const std::string&) { o.verbose = true; }},
        {"jobs", 'j', true, ApplyJobs},
        {"quiet", 'q', false, [](Options& o, const std::string&) { o.quiet = true; }},
        {"max-pixels", 0, true, [](Options&, const std::string& v) { ApplyMaxPixels(v); }},
        {"svg-time-limit", 0, true, [](Options&, const std::string& v) { ApplySvgTimeLimit(v); }},
        {"svg-max-bytes", 0, true, [](Options&, const std::string& v) { ApplySvgMaxBytes(v); }},
        {"sizes", 0, true,
         [](Options& o, const std::string& v) {
             // The list is replaced, not extended, so the last --sizes given counts.
             ApplyIconOption(o, "--sizes", [&] { o.icon.sizes = velmora::ParseIconSizes(v); });
         }},
        {"fit", 0, true,
         [](Options& o, const std::string& v) {
             ApplyIconOption(o, "--fit", [&] { o.icon.fit = velmora::ParseIconFit(v); });
         }},
        {"help", 'h', false, [](Options& o, const std::string&) { o.help = true; }},
        {"version", 'V', false, [](Options& o, const std::string&) { o.version = true; }},
    };
    return rules;
}

// A caller fills one of the two names and leaves the other empty or 0. The guards keep those
// blanks from matching: without them, a short look-up's empty name or a long look-up's 0 could
// match a rule by accident, as long-only rules have a shortName of 0.
const OptionRule* FindOption(std::string_view longName, char shortName) {
    for (const OptionRule& rule : OptionTable())
        if ((!longName.empty() && rule.longName == longName) ||
            (shortName != 0 && rule.shortName == shortName))
            return &rule;
    return nullptr;
}

// Parses options and sources after the command; "--opt=value", "--opt value",
// "-o value" and "-ovalue" are accepted, "--" ends the options.
std::vector<std::string> ParseArguments(const std::vector<std::string>& args, size_t first,
                                        Options& options) {
    std::vector<std::string> sources;
    bool optionsEnded = false;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument are too short to be options and count as sources.
        // Options and sources may be mixed, since a source does not end the parsing.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            sources.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const bool isLong = arg.starts_with("--");
        const size_t equals = isLong ? arg.find('=') : std::string::npos;
        // For "--sizes=16,32" equals is 7, and the 5 characters from index 2 are "sizes". Without
        // an equals sign the count is npos - 2, still beyond any length, so substr takes all that
        // is left.
        const std::string name = isLong ? arg.substr(2, equals - 2) : arg.substr(1, 1);
        const OptionRule* rule = isLong ? FindOption(name, 0) : FindOption({}, arg[1]);
        if (!rule)
            throw UsageError{"unknown option '" + (isLong ? "--" + name : arg.substr(0, 2)) + "'"};
        std::string value;
        // Only the first equals sign separates: "--output=a=b.png" gives "a=b.png", and
        // "--output=" gives an empty value for the option to judge.
        if (isLong && equals != std::string::npos) {
            if (!rule->takesValue) throw UsageError{"option '--" + name + "' takes no value"};
            value = arg.substr(equals + 1);
        } else if (!isLong && arg.size() > 2) {
            // Short flags cannot be bundled. "-j4" carries the value 4, while "-vq" is refused as
            // a whole rather than read as two flags.
            if (!rule->takesValue) throw UsageError{"unknown option '" + arg + "'"};
            value = arg.substr(2);
        } else if (rule->takesValue) {
            // The next argument is taken whatever it looks like, even one with a leading dash;
            // advancing i keeps it from being read again as a source or an option.
            if (++i >= args.size()) throw UsageError{"option '" + arg + "' needs a value"};
            value = args[i];
        }
        // Options apply in the order given, so a repeated one overrides the earlier value.
        rule->apply(options, value);
    }
    return sources;
}

// What a job prints with -v waits here for its turn in the order of the sources.
thread_local std::string* runningJobLog = nullptr;

// Directs this thread's output to one job's string while the job runs. The destructor also runs
// when the job throws, so the worker never carries the pointer into its next job. Scopes must not
// be nested, as leaving one resets to null rather than to the previous log.
class JobLogScope {
public:
    explicit JobLogScope(std::string& log) { runningJobLog = &log; }
    ~JobLogScope() { runningJobLog = nullptr; }
    JobLogScope(const JobLogScope&) = delete;
    JobLogScope& operator=(const JobLogScope&) = delete;
};

struct Command {
    std::string_view name;
    // Includes the dot; the proposed output name is made from it.
    std::string_view extension;
    std::function<void(const std::string&, const std::string&, const Options&,
                       const velmora::CancelFlag&)>
        run;
};

// Going through u8string marks the bytes as UTF-8. A path made from plain char would be read in
// the system's narrow encoding, which on Windows need not be UTF-8.
std::filesystem::path PathOf(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The WebP export skips a missing source silently, as the window has checked
// it first; here that would report success for a file never written.
void RequireSourceFile(const std::string& source) {
    // The overload with an error code does not throw; a failed look-up shows in the status
    // instead. Symbolic links are followed, so a link to a regular file passes the checks.
    std::error_code error;
    const auto status = std::filesystem::status(PathOf(source), error);
    if (!std::filesystem::exists(status))
        throw velmora::FileOpenError(source, "No such file or directory");
    if (!std::filesystem::is_regular_file(status))
        throw velmora::FileOpenError(source, "Not a regular file");
}

// Like the option table, built once and then left alone: Run keeps a pointer into it and the
// workers call its functions at the same time. A function reports failure by throwing.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"bmp", ".bmp",
         [](const std::string& source, const std::string& destination, const Options&,
            const velmora::CancelFlag& cancel) {
             velmora::ConvertToBmp(source, destination, cancel);
         }},
        {"ico", ".ico",
         [](const std::string& source, const std::string& destination, const Options& options,
            const velmora::CancelFlag& cancel) {
             velmora::ExportIcoWithOptions(source, destination, options.icon, cancel);
         }},
        {"webp", ".webp",
         [](const std::string& source, const std::string& destination, const Options& options,
            const velmora::CancelFlag& cancel) {
             RequireSourceFile(source);
             const velmora::CommandSink printed = [&](const std::string& program,
                                                      const std::vector<std::string>& arguments) {
                 // Both conditions are needed: the user has to ask for the command, and the thread
                 // must be running a job that has a log to hold it.
                 if (!options.verbose || !runningJobLog) return;
                 std::vector<std::string> words{program};
                 words.insert(words.end(), arguments.begin(), arguments.end());
                 *runningJobLog += velmora::ShellCommandLine(words) + "\n";
             };
             velmora::ExportWebpShowingCommand(source, destination, 100, 6, printed, &cancel);
         }},
    };
    return commands;
}

// Names may hold anything; escaping control characters keeps one error to one
// line and keeps them from steering the terminal. C1 controls are escaped as
// their UTF-8 bytes.
std::string Printable(std::string_view text) {
    // Other UTF-8 text passes unchanged. The backslash is not escaped either, so the result is for
    // reading and cannot be turned back into the name with certainty.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // char may be signed; without the conversion, bytes from 0x80 up would compare as negative
        // and be escaped as if they were controls.
        const auto byte = uint8_t(text[i]);
        // U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F, so U+009B is printed as
        // \xc2\x9b. The length test comes first to keep the look at the next byte inside the text.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 &&
                        uint8_t(text[i + 1]) <= 0x9F;
        if (byte >= 0x20 && byte != 0x7F && !c1) {
            out += char(byte);
            continue;
        }
        const int count = c1 ? 2 : 1;
        for (int k = 0; k < count; ++k) {
            const auto escaped = uint8_t(text[i + size_t(k)]);
            if (escaped == '\n')
                out += "\\n";
            else if (escaped == '\t')
                out += "\\t";
            else if (escaped == '\r')
                out += "\\r";
            else
                out += std::string("\\x") + kHex[escaped >> 4] + kHex[escaped & 15];
        }
        // The loop itself steps over one byte; a C1 control needs one more, or its second byte
        // would be handled again and printed raw.
        i += size_t(count - 1);
    }
    return out;
}

void ReportFailure(const std::string& source, const std::string& message) {
    // Once an interrupt is ending the process, failures are left unprinted, so they do not appear
    // as faults of the sources.
    if (velmora::InterruptIsEndingProcess()) return;
    std::cerr << "velmora-cli: " << Printable(source) << ": " << Printable(message) << '\n';
}

int ReportUsageError(const std::string& message) {
    std::cerr << "velmora-cli: " << Printable(message) << "\n"
              << "Try 'velmora-cli --help'.\n";
    return 2;
}

// There is one for each source, in the order given. Its index also selects the log and identifies
// the outcome, so refused jobs must stay in the list.
struct Job {
    std::string source;
    std::string destination;
    std::string refusal;  // why it is not run; empty when it runs
};

// A missing source is reported as such, not as an output that would replace it.
std::string MissingSourceRefusal(const std::string& source) {
    // Only a definite "not found" counts. With other look-up errors the job is allowed to run and
    // reports its own failure.
    std::error_code error;
    if (std::filesystem::status(PathOf(source), error).type() !=
        std::filesystem::file_type::not_found)
        return {};
    // The look-up may say "not found" without setting the error code, so the system's text for
    // ENOENT stands by for that case.
    return velmora::FileOpenError(source, error ? error.message() : std::strerror(ENOENT)).what();
}

// Every destination is checked against every source and every earlier
// destination before anything is read, so no input is ever overwritten. Each
// name is looked up once: pairwise look-ups grew with the square of the count.
std::vector<Job> PlanJobs(const Command& command, const std::vector<std::string>& sources,
                          const Options& options) {
    std::set<velmora::FileIdentity> sourceFiles;
    // All sources are entered before the first destination is tested, so a clash with a source
    // later in the list is found too: "bmp a.png a.bmp" refuses the first job because its output
    // is the second source.
    for (const std::string& source : sources) sourceFiles.emplace(source);
    std::map<velmora::FileIdentity, size_t> destinations;  // the first job writing each
    std::vector<Job> jobs;
    for (const std::string& source : sources) {
        Job job{source,
                options.output.value_or(velmora::ProposedOutputName(source, command.extension)),
                MissingSourceRefusal(source)};
        const velmora::FileIdentity destination(job.destination);
        if (job.refusal.empty() && sourceFiles.contains(destination))
            job.refusal = "the output would replace the source; choose another name with -o";
        // A job that is already refused does not claim its destination, so a missing a.png does
        // not block a.jpg from writing a.bmp.
        if (job.refusal.empty()) {
            // emplace leaves an existing entry alone and returns it, which gives the earlier job
            // for the message. jobs.size() is the index this job receives from the push_back
            // below. With a.png and a.jpg both present, a.png takes a.bmp and a.jpg is refused.
            const auto [earlier, first] = destinations.emplace(destination, jobs.size());
            if (!first)
                job.refusal = "the output " + job.destination + " is also the output of " +
                              jobs[earlier->second].source + "; choose another name with -o";
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Serves the memory estimate only, so a source that cannot be opened or recognised simply counts
// as not SVG; the job itself meets the error again and reports it.
bool IsSvgSource(const std::string& source) {
    try {
        const auto stream = velmora::FileStream::OpenRead(source);
        return velmora::DetectImageFormat(stream.get(), velmora::FileExtension(source)) ==
               velmora::ifSvg;
    } catch (const std::exception&) {
        return false;
    }
}

// An icon drawn from an SVG holds only its entries, however large the drawing.
std::optional<uint64_t> JobBitmapBytes(const Command& command, const Options& options,
                                       const velmora::BatchJob& job) {
    // The source's own bitmap size is used where it can be told; an empty result leaves the batch
    // without an estimate for the job.
    if (const auto bytes = velmora::SourceBitmapBytes(job.source)) return bytes;
    if (command.name != "ico" || !IsSvgSource(job.source)) return std::nullopt;
    uint64_t bytes = 0;
    // Four bytes a pixel, widened before multiplying: sizes 16 and 32 give 1024 + 4096 = 5120
    // bytes.
    for (const int32_t side : options.icon.sizes) bytes += uint64_t(side) * uint64_t(side) * 4;
    return bytes;
}

// Runs the jobs on the workers and prints each outcome in the order of the sources.
bool RunJobs(const Command& command, const std::vector<Job>& jobs, const Options& options) {
    std::vector<velmora::BatchJob> batchJobs;
    for (const Job& job : jobs) batchJobs.push_back({job.source, job.destination});
    // Sized before the batch starts and never resized, so each job can hold a reference to its own
    // string while others write to theirs.
    std::vector<std::string> logs(jobs.size());
    velmora::ProgressLine progress(jobs.size(), !options.quiet);
    size_t done = 0;

    velmora::BatchEvents events;
    // Counts jobs as they end, in whatever order; the printing below waits for the order of the
    // sources.
    events.finished = [&](const velmora::BatchOutcome&) { progress.Update(++done); };
    events.finishedInOrder = [&](const velmora::BatchOutcome& outcome) {
        const std::string& log = logs[outcome.index];
        // A saved job with nothing logged leaves the progress line untouched.
        if (log.empty() && outcome.status == velmora::BatchStatus::Saved) return;
        // The progress line is cleared first so that the text does not land on top of it, and
        // standard output is flushed so that a job's log comes before its error when both go to
        // the same terminal.
        progress.Clear();
        std::cout << log << std::flush;
        if (outcome.status != velmora::BatchStatus::Saved)
            ReportFailure(jobs[outcome.index].source, outcome.message);
    };
    velmora::BatchSettings settings;
    // 0 keeps the default of the batch settings. The cap below applies to that as well, so a
    // default of 96 workers becomes 64.
    if (options.jobs > 0) settings.workers = options.jobs;
    settings.workers = std::min(settings.workers, kMaxJobs);
    settings.estimate = [&](const velmora::BatchJob& job) {
        return JobBitmapBytes(command, options, job);
    };
    const auto run = [&](const velmora::BatchJob& job, size_t index,
                         const velmora::CancelFlag& cancel, const velmora::ProgressSink&) {
        // Refusals are thrown here instead of being printed while planning, so they take the same
        // path as other failures and come out in their turn.
        if (!jobs[index].refusal.empty()) throw velmora::Error(jobs[index].refusal);
        const JobLogScope scope(logs[index]);
        command.run(job.source, job.destination, options, cancel);
    };
    // The callbacks refer to logs, progress, done and the caller's command and options. The batch
    // is declared after those locals and waited for before returning, so all of them outlive its
    // use.
    velmora::Batch batch(std::move(batchJobs), run, std::move(settings), std::move(events));
    const std::vector<velmora::BatchOutcome> outcomes = batch.Wait();
    progress.Clear();
    return std::all_of(outcomes.begin(), outcomes.end(), [](const velmora::BatchOutcome& o) {
        return o.status == velmora::BatchStatus::Saved;
    });
}

// A Windows shell leaves wildcards to the program, and every name is reported
// with the system's separators.
std::vector<std::string> SystemNames(const std::vector<std::string>& sources, Options& options) {
    // Expansion comes before the sources are counted in Run, so -o with "*.png" is refused when
    // the pattern yields two files.
    std::vector<std::string> names = velmora::ExpandWildcards(sources);
    for (std::string& name : names) name = velmora::WithNativeSeparators(name);
    if (options.output) options.output = velmora::WithNativeSeparators(*options.output);
    return names;
}

int Run(const std::vector<std::string>& args) {
    Options options;
    if (args.empty()) throw UsageError{"missing command"};
    // Stays null when the first argument is not a command. Parsing then starts at that argument,
    // so a plain "--help" is read as an option, while an unknown word ends up among the sources
    // and is reported further down.
    const Command* command = nullptr;
    for (const Command& candidate : Commands())
        if (candidate.name == args[0]) command = &candidate;
    // Help and version are also understood before the command.
    const std::vector<std::string> sources =
        SystemNames(ParseArguments(args, command ? 1 : 0, options), options);
    // Answered before the checks for a command and sources, which neither help nor version needs.
    // An error in the arguments still comes first, as they have all been parsed by now.
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    if (options.version) {
        std::cout << "velmora-cli " << velmora::ProgramVersion() << '\n';
        return 0;
    }
    if (!command) throw UsageError{"unknown command '" + args[0] + "'"};
    if (sources.empty()) throw UsageError{"missing source file"};
    if (!options.iconOption.empty() && command->name != "ico")
        throw UsageError{"option " + options.iconOption + " applies to the ico command only"};
    if (options.output && sources.size() != 1)
        throw UsageError{"-o/--output needs exactly one source"};

#ifdef VELMORA_WITH_SVG
    // Installed before RunJobs starts the workers, so that warnings from the first drawing are
    // caught too.
    if (options.verbose)
        velmora::SetSvgWarningSink([](const std::string& printed) {
            // A drawing's text can reach the warnings: line by line, escaped.
            std::istringstream lines(printed);
            std::string escaped;
            // Splitting first keeps the real line breaks; Printable on the whole text would turn
            // them into a visible \n.
            for (std::string line; std::getline(lines, line);) escaped += Printable(line) + '\n';
            // On a worker the text joins its job's log and waits its turn; a thread without a
            // running job prints at once.
            if (runningJobLog)
                *runningJobLog += escaped;
            else
                std::cout << escaped << std::flush;
        });
#endif
    // Planning finishes before RunJobs is entered, so every clash of names is known before the
    // first output is written.
    return RunJobs(*command, PlanJobs(*command, sources, options), options) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    velmora::PrepareProcessHeap();
    // Comes before Run so that it covers everything printed, usage errors included.
    velmora::WriteUnicodeToConsoles();
    try {
        return Run(velmora::CommandLineArguments(argc, argv));
    } catch (const UsageError& error) {
        return ReportUsageError(error.message);
    }
}
