/*
 * Describes the whole command line as CLI11 subcommands whose options write straight into local
 * option structs, then hands the matching struct to the command's run function. Control passes
 * through four stages in a fixed order: declare, pre-scan for an unknown command word, parse,
 * dispatch. Parse errors and exceptions from the commands become a message on the error stream and
 * an exit code, so callers see a return value for them. Number and unit texts mostly travel on as
 * strings, to be checked by the command that uses them.
 */
#include "cli.h"

#include <CLI/CLI.hpp>

#include "cameras.h"
#include "export.h"
#include "info.h"

namespace tavcli {
namespace {

// The options bind by reference, so `decode` must outlive the later app.parse call that fills it.
// With `withType` false, neither --type nor --range is registered and CLI11 rejects both as
// unknown.
void addDecodeOptions(CLI::App* command, DecodeOptions& decode, bool withType) {
    if (withType)
        command->add_option("--type", decode.type,
                            "display decode type: 10 grey, 20 iron, 40 rainbow (30, 50: with a fourth byte; "
                            "60, 70, 80: RGB565), plus 0 manual, 1 histogram, 2 linear gain");
    // Kept as text here; resolveDecodeOptions turns it into a unit and raises a usage error for
    // anything it can't read.
    command->add_option("--unit", decode.unit, "temperature unit: C, K or F")->capture_default_str();
    if (withType)
        command->add_option("--range", decode.range, "manual gain window LO:HI, in the unit (picks the manual type)");
    command->add_flag("--no-filter", decode.noFilter, "switch the noise filter off");
    // Takes a word instead of being a flag because it has three states: on, off, and not given,
    // which leaves the default alone.
    command->add_option("--circumference", decode.circumference,
                        "circumference correction on or off (default on)");
}

}  // namespace

// `args` must come without the program name, which is put back before parsing. Results go to
// console.out and complaints to console.err, never to the process streams directly, so a caller
// can capture both.
int runCli(const std::vector<std::string>& args, Console& console) {
    CLI::App app{"tavrin: the thermal camera's command-line program: cameras, commands, recording and export.",
                 "tavrin"};
    // Makes a bare `tavrin` a ParseError, which ends as exit code 2 below.
    app.require_subcommand(1);
    app.footer(
        "Examples:\n"
        "  tavrin --virtual list\n"
        "  tavrin record walk.y4m --seconds 30 --virtual\n"
        "  tavrin info walk.y4m\n"
        "  tavrin export walk.y4m --to csv --frames 1:10 --unit C --out walk.csv\n"
        "  tavrin export walk.y4m --to y4m --out walk-video.y4m && ffmpeg -i walk-video.y4m walk.mp4\n"
        "\nExit codes: 0 done, 1 the library, a file or the camera failed, 2 bad usage.");

    // CLI11 keeps references to these locals and writes them during app.parse, so each one has to
    // stay in scope until the dispatch at the end.
    CameraOptions cameraOptions;
    app.add_flag("--virtual", cameraOptions.plugVirtual,
                 "plug a virtual camera (synthetic scene) first; it joins the end of the camera list");
    app.add_option("--replay", cameraOptions.replay, "plug a virtual camera that streams the recording FILE in a loop");
    app.add_option("--camera", cameraOptions.camera, "the camera to use: its index in `tavrin list` or its serial");

    bool listJson = false;
    CLI::App* list = app.add_subcommand("list", "list the cameras: index, name, path, identity, firmware");
    list->add_flag("--json", listJson, "as JSON");
    list->footer("Example:\n  tavrin list --virtual --json");

    InfoOptions info;
    CLI::App* infoCommand = app.add_subcommand("info", "what a recording holds: frames, duration, rate, gaps, telemetry");
    infoCommand->add_option("FILE", info.file, "the recording")->required();
    infoCommand->add_flag("--json", info.json, "as JSON");
    infoCommand->add_option("--unit", info.unit, "temperature unit: C, K or F")->capture_default_str();
    infoCommand->footer("Example:\n  tavrin info walk.y4m --json");

    // One set of variables serves get, set and run: a single command is parsed per call, so the
    // three can't overwrite each other.
    std::string module, command;
    std::vector<std::string> words;
    CLI::App* get = app.add_subcommand("get", "read a camera command's answer (COUNT words, default 1)");
    CLI::App* set = app.add_subcommand("set", "send a camera command with 1 to 16 data words");
    CLI::App* run = app.add_subcommand("run", "start a camera action that takes no data");
    for (CLI::App* c : {get, set, run}) {
        // Read as strings so that 0x200 and 512 both reach runCommand as typed.
        c->add_option("CODE", module, "the command's module (decimal or 0x hex)")->required();
        c->add_option("PARAM", command, "the command number within the module")->required();
    }
    // COUNT shares the vector that carries the data words of set. It stays empty when omitted, and
    // runCommand then has to apply the default of 1.
    get->add_option("COUNT", words, "words to read, 1 to 16");
    set->add_option("WORDS", words, "the 16-bit data words")->required();
    get->footer("Example:\n  tavrin get 0x200 0x1C 2");
    set->footer("Example:\n  tavrin set 0x200 0x1C 1 0");
    run->footer("Example:\n  tavrin run 0x200 0x42");

    // Empty means read and filled means write, so the presence of VALUE alone decides what
    // runConfig does.
    std::optional<std::string> configValue;
    CLI::App* config = app.add_subcommand("config", "read the configuration word, or write VALUE (bit 15 restarts)");
    config->add_option("VALUE", configValue, "the new configuration word");
    config->footer("Example:\n  tavrin config\n  tavrin config 0x0001");
    CLI::App* active = app.add_subcommand("active", "read the camera's stream-active flag");
    active->footer("Example:\n  tavrin active --camera 0");

    RecordOptions record;
    // Plain numbers for CLI11 to fill; they are copied into the optionals of `record` only when
    // the option was really given.
    uint64_t recordFrames = 0;
    double recordSeconds = 0;
    CLI::App* recordCommand = app.add_subcommand("record", "record frames from a camera to a recording file");
    recordCommand->add_option("OUT", record.out, "the recording to write")->required();
    CLI::Option* secondsOption = recordCommand->add_option("--seconds", recordSeconds, "how long to record");
    CLI::Option* framesOption = recordCommand->add_option("--frames", recordFrames, "how many frames to record");
    recordCommand->add_option("--rate", record.rate, "frame rate in the header: 0 259/30 (default), 1 259/10");
    recordCommand->footer("Examples:\n  tavrin record walk.y4m --seconds 30\n  tavrin record --virtual test.y4m --frames 100\n"
                          "Ctrl-C ends the recording early; the file keeps every frame recorded.");

    ExportOptions exportOptions;
    CLI::App* exportCommand = app.add_subcommand("export", "frames of a recording to PNG, CSV, TIFF, Y4M video or PGM");
    exportCommand->add_option("FILE", exportOptions.file, "the recording")->required();
    exportCommand->add_option("--to", exportOptions.to, "png, csv, tiff, y4m or pgm")->required();
    exportCommand->add_option("--frames", exportOptions.frames, "frames A:B, counted from 1, inclusive (A: or :B open)");
    exportCommand->add_option("--at", exportOptions.at, "the one frame at this time: seconds or h:m:s");
    exportCommand->add_option("--out", exportOptions.out,
                              "a directory, a pattern with %d (one file per frame), a file, or - (standard output)");
    exportCommand->add_flag("--raw", exportOptions.raw, "tiff, pgm: 16-bit raw counts instead of temperatures / grey");
    exportCommand->add_option("--compression", exportOptions.compression, "png: zlib level 0 (stored, the fastest) to 9 (files about a third the size, 10 times the time)")
        ->capture_default_str();
    // Fills the DecodeOptions inside the export struct; snapshot does the same with its own, so
    // the two commands accept identical display options.
    addDecodeOptions(exportCommand, exportOptions.decode, true);
    exportCommand->footer(
        "Output:\n"
        "  png   one picture per frame in the display type (default 21: iron, histogram gain)\n"
        "  csv   temperatures, one line per pixel row, two decimals; frames in one file part by an empty line\n"
        "  tiff  32-bit float temperatures (--raw: 16-bit counts), one page per frame or one file per frame\n"
        "  y4m   8-bit 4:2:0 video at the recording's frame rate (grey or colour from --type)\n"
        "  pgm   8-bit grey (default type 11), or --raw 16-bit counts\n"
        "Examples:\n"
        "  tavrin export walk.y4m --to png --type 22 --out frames/\n"
        "  tavrin export walk.y4m --to csv --at 12.5 --unit F --out - \n"
        "  tavrin export walk.y4m --to png --type 20 --range 20:40 --out hot_%04d.png\n"
        "  tavrin export walk.y4m --to tiff --frames 1:100 --out walk.tiff");

    SnapshotOptions snapshot;
    CLI::App* snapshotCommand = app.add_subcommand("snapshot", "one frame from a camera as a PNG picture");
    snapshotCommand->add_option("OUT", snapshot.out, "the PNG file")->required();
    snapshotCommand->add_option("--timeout", snapshot.timeoutSeconds, "seconds to wait for a frame")->capture_default_str();
    addDecodeOptions(snapshotCommand, snapshot.decode, true);
    snapshotCommand->footer("Example:\n  tavrin snapshot now.png --type 42 --virtual");

    StatsOptions stats;
    CLI::App* statsCommand = app.add_subcommand("stats", "minimum, maximum and mean temperature per interval");
    statsCommand->add_option("FILE", stats.file, "the recording")->required();
    statsCommand->add_option("--every", stats.every, "interval in seconds")->capture_default_str();
    // StatsOptions holds these fields itself instead of a DecodeOptions, so they are registered
    // one by one. A new decode option in addDecodeOptions won't appear here by itself.
    statsCommand->add_option("--unit", stats.unit, "temperature unit: C, K or F")->capture_default_str();
    statsCommand->add_flag("--csv", stats.csv, "as CSV");
    statsCommand->add_flag("--no-filter", stats.noFilter, "switch the noise filter off");
    statsCommand->add_option("--circumference", stats.circumference, "circumference correction on or off");
    statsCommand->footer("Example:\n  tavrin stats walk.y4m --every 10 --csv");

    // Global options may follow the command too.
    for (CLI::App* c : app.get_subcommands({})) c->fallthrough();

    // An unknown command word would otherwise only be "a subcommand is
    // required"; name it.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // These global options may take their value as the next argument. Without the skip,
        // `--camera 0 list` would report '0' as an unknown command. The form `--camera=0` needs no
        // skip, since it is a single argument starting with a dash. Any new global option that
        // takes a value must be added here.
        if (a == "--replay" || a == "--camera") {
            ++i;
            continue;
        }
        if (a.empty() || a[0] == '-') continue;
        bool known = false;
        // The empty filter makes get_subcommands return every declared command; without an
        // argument it would give only the parsed ones, and nothing has been parsed yet.
        for (CLI::App* c : app.get_subcommands({})) known |= c->get_name() == a;
        if (!known) {
            console.err << "tavrin: unknown command '" << a << "' (tavrin --help lists them)\n";
            return kExitUsage;
        }
        // Only the first plain word is judged. In `info walk.y4m` the scan ends at `info`, so the
        // file name is never mistaken for a command.
        break;
    }

    // CLI11 expects a program name in argv[0] and would otherwise swallow the first real argument.
    // The copies also give writable characters for the char* array.
    std::vector<std::string> argvStrings;
    argvStrings.push_back("tavrin");
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    // Holds pointers into argvStrings, so that vector must be complete before this loop and stay
    // unchanged until parse returns.
    std::vector<char*> argv;
    for (std::string& a : argvStrings) argv.push_back(a.data());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help by throwing too, with exit code 0; app.exit then prints the help
        // text to console.out. Real errors skip app.exit, because its codes differ from the 2
        // promised in the footer.
        if (error.get_exit_code() == 0) return app.exit(error, console.out, console.err);  // --help
        console.err << "tavrin: " << error.what() << "\n(tavrin --help, or tavrin COMMAND --help, tells more)\n";
        return kExitUsage;
    }

    // At most one branch is taken. Commands may throw from here on, and the handlers below turn
    // that into an exit code.
    try {
        if (list->parsed()) return runList(cameraOptions, listJson, console);
        if (infoCommand->parsed()) return runInfo(info, console);
        if (get->parsed()) return runCommand(cameraOptions, CommandKind::Get, module, command, words, console);
        if (set->parsed()) return runCommand(cameraOptions, CommandKind::Set, module, command, words, console);
        if (run->parsed()) return runCommand(cameraOptions, CommandKind::Run, module, command, words, console);
        if (config->parsed()) return runConfig(cameraOptions, configValue, console);
        if (active->parsed()) return runActive(cameraOptions, console);
        if (recordCommand->parsed()) {
            // count() tells an explicit `--seconds 0` from no option at all, which the value 0
            // alone could not. Both limits may be set together.
            if (secondsOption->count() > 0) record.seconds = recordSeconds;
            if (framesOption->count() > 0) record.frames = recordFrames;
            return runRecord(cameraOptions, record, console);
        }
        if (exportCommand->parsed()) return runExport(exportOptions, console);
        if (snapshotCommand->parsed()) return runSnapshot(cameraOptions, snapshot, console);
        if (statsCommand->parsed()) return runStats(stats, console);
    } catch (const CommandError& error) {
        // Pushes out what the command had already reported, so it appears before the error when
        // both streams share a terminal. This handler must stay ahead of the std::exception one,
        // which would also match CommandError and lose its code.
        console.out.flush();
        console.err << "tavrin: " << error.what() << "\n";
        return error.code();
    } catch (const std::exception& error) {
        // Anything not raised as a CommandError, such as a failed allocation, counts as a failure
        // with exit code 1.
        console.err << "tavrin: " << error.what() << "\n";
        return kExitFailure;
    }
    // A fallback for when no branch matched, for instance a command declared above but not yet
    // added to the dispatch.
    return kExitUsage;
}

}  // namespace tavcli
