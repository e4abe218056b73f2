// qvtool: the command-line front end of the card library. Makes and formats a Sounddisk, lists,
// imports, exports, renames, deletes and defragments takes, plays a session into a sound file
// and records from one.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <tuple>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "loc.h"
#include "results.h"
#include "terminal.h"

using namespace qvtool;

namespace {

// Reads the text of the card's --port. Base 0 makes strtoul follow the prefix: "0x300" and "768"
// are the same port, while "0300" is octal and gives 192. Text left over after the number, an
// empty string, zero and anything above 0xFFF8 are refused, so the cast below cannot lose bits.
uint16_t ParsePort(const std::string &s) {
    char *end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end || v == 0 || v > 0xFFF8)
        throw CLI::ValidationError("--port", "a base port such as 0x300");
    return static_cast<uint16_t>(v);
}

// Declares the command line, parses it, checks the rules that span several options, runs the one
// chosen command and then makes sure its output was written. The result is the process's exit
// code: 2 for a wrong command line, otherwise what the command returned or what its exception maps
// to. The checks come before the command, so a refused combination has not started any work on the
// card.
int Run(int argc, char **argv) {
    CLI::App app{"qvtool: make and format a Sounddisk of the hard-disk recording card, move audio in and out as "
                 "takes, play a multitrack session into a sound file and record from one."};
    // Exactly one subcommand must be given, which is what allows the dispatch below to stop at its
    // first match and several commands to share a variable.
    app.require_subcommand(1);
    // Options a subcommand does not know go up to the app, so "qvtool takes --card DIR" works as
    // well as "qvtool --card DIR takes".
    app.fallthrough();
    app.set_version_flag("--version", "qvtool 1.0.0");

    // CLI11 keeps references to the variables bound here and below and fills them in during
    // app.parse, so they must stay alive until then and hold no user input before it.
    CardOptions card;
    // Kept as text because its base follows from its prefix; ParsePort converts it just before the
    // command runs.
    std::string port;
    app.add_option("--card", card.card,
                   "the card folder (default: the current directory when it holds cards.ini, "
                   "else the folder of QV117B_CARDS, else ~/.local/share/qvtool)");
    app.add_option("--port", port, "base port of the card to use when several are configured (default: the first)");
    app.add_option("--id", card.id, "card ID to open the card under, 0 to 15")->check(CLI::Range(0, 15));

    InitOptions init;
    auto *cInit = app.add_subcommand("init", "make a card folder: configuration file and a sparse disk image");
    cInit->add_option("DIR", init.dir, "the folder (default: --card or the default folder)");
    cInit->add_option("--size", init.size, "drive size: 1G, 256M ... or a number of sectors (default 1G)");
    cInit->add_option("--serial", init.serial, "the card's serial number, twelve hexadecimal digits");

    bool yes = false;
    auto *cFormat = app.add_subcommand("format", "format the Sounddisk (all takes are lost; Ctrl-C cancels)");
    cFormat->add_flag("--yes", yes, "format a disk that holds takes without asking (needed off a terminal)");
    auto *cDefrag = app.add_subcommand("defrag", "defragment the Sounddisk (Ctrl-C cancels)");

    // Shared by info, takes and check; only the chosen subcommand's flag can set it.
    bool json = false;
    auto *cInfo = app.add_subcommand("info", "the card, its Sounddisk and its free space");
    cInfo->add_flag("--json", json, "as JSON");
    auto *cTakes = app.add_subcommand("takes", "list the takes: index, stamp, name, length, rate id, disk position");
    cTakes->add_flag("--json", json, "as JSON");
    auto *cCheck =
        app.add_subcommand("check", "read the label and the take table and report every inconsistency; "
                                    "changes nothing (exit 1 when the disk is damaged, unformatted or has warnings)");
    cCheck->add_flag("--json", json, "as JSON");
    std::string salvageDir;
    auto *cSalvage = app.add_subcommand("salvage", "export the takes that can still be read from a damaged "
                                                   "Sounddisk, straight from its image, which is not changed");
    cSalvage->add_option("OUT-DIR", salvageDir, "folder for the takes, one WAV file each")->required();

    ImportOptions imp;
    auto *cImport = app.add_subcommand("import", "import sound files as takes");
    cImport->add_option("FILE", imp.files, "sound files (any format libsndfile reads; - for standard input)")
        ->required();
    cImport->add_option("--name", imp.name,
                        "the take's name (default: the name a broadcast wave file carries, else the file's base "
                        "name, cut to 13 bytes)");
    cImport->add_option("--channel", imp.channel, "the channel of a multichannel file to import (default 1)")
        ->check(CLI::PositiveNumber);
    cImport->add_flag("--mix", imp.mix, "mix all channels down to one");
    // CardRates() is also the list a session's sample_rate is held against, so both accept the
    // same rates.
    cImport
        ->add_option("--rate", imp.rate,
                     "convert to this sample rate (default: the file's own where the card has it, else 44100)")
        ->check(CLI::IsMember(CardRates()));
    cImport->add_flag("--dither", imp.dither,
                      "dither wider and float samples to 16 bits (default: round to the nearest)");
    cImport->add_flag("--force", imp.force, "give a name another take has too");
    cImport->add_flag("--keep-stamp", imp.keepStamp,
                      "keep the stamp a broadcast wave file carries when no take has it");
    cImport->add_flag("--json", imp.json, "report the takes made as JSON");

    ExportOptions exp;
    auto *cExport = app.add_subcommand("export", "export a take to a sound file, or every take to a folder");
    cExport->add_option("TAKE", exp.take, "the take's name or stamp");
    cExport->add_option("FILE", exp.file,
                        "the sound file, its type from its extension (.wav, .flac, .ogg, .opus, .mp3 ...); - for "
                        "standard output");
    cExport->add_option("--all", exp.allDir, "export every take into this folder as NAME.wav (or NAME.TYPE)");
    // The delimiter splits one argument into several values: "flac,pcm24" arrives as "flac" and
    // "pcm24".
    cExport
        ->add_option("--format", exp.format,
                     "a file type (wav, flac, ogg, opus, mp3 ...) and/or a sample format: pcm16 (default), pcm24 "
                     "or float; comma-separated")
        ->delimiter(',');
    cExport->add_flag("--json", exp.json, "report the files written as JSON");

    std::string take, name;
    auto *cRename = app.add_subcommand("rename", "rename a take");
    cRename->add_option("TAKE", take, "the take's name or stamp")->required();
    cRename->add_option("NAME", name, "the new name: printable, at most 13 bytes")->required();
    bool force = false;
    cRename->add_flag("--force", force, "give a name another take has too");
    auto *cDelete = app.add_subcommand("delete", "delete a take");
    cDelete->add_option("TAKE", take, "the take's name or stamp")->required();

    PlayOptions play;
    auto *cPlay = app.add_subcommand("play", "play a session on the card into a sound file");
    cPlay->add_option("SESSION", play.session, "the session (JSON)")->required();
    cPlay->add_option("--out", play.out, "the sound file the card's outputs go to (default: none)");
    cPlay->add_option("--from", play.from, "where to start (default 0)");
    cPlay->add_option("--to", play.to, "where to stop (default: the end of the session)");
    cPlay->add_flag("--render", play.render, "run on the virtual clock, as fast as the machine allows");
    cPlay->add_flag("--quiet", play.quiet, "show no locator and meters");
    cPlay->add_flag("--all-outputs", play.allOutputs, "write all four outputs (default: outputs 1 and 2)");
    cPlay
        ->add_option("--format", play.format,
                     "a file type (wav, flac ...) and/or a sample format: pcm16, pcm24 (default) or float; "
                     "comma-separated")
        ->delimiter(',');
    // Adds the JACK options to one command and returns its --connect option. The caller needs it
    // because a bare --connect carries no ports: only the option's count tells it from one that
    // was not given.
    auto liveOptions = [](CLI::App *c, LiveOptions &o) {
        c->add_flag("--jack", o.jack, "run live: the card becomes a JACK client (qv117b-N) for the run");
        return c
            ->add_option("--connect", o.ports,
                         "connect outputs 1-2 and inputs 1-2 to the system's first ports, or outputs 1-2 to "
                         "PORT,PORT (implies --jack)")
            ->expected(0, 1);
    };
    auto *cPlayConnect = liveOptions(cPlay, play.live);
    // Adds the time-code options to one command. An empty mode later means that --sync was not
    // given, and needs(mode) refuses an offset without it. That --jack must be present as well is
    // checked after the parse, since --connect can also switch it on.
    auto syncOptions = [](CLI::App *c, SyncOptions &o) {
        auto *mode = c->add_option("--sync", o.mode,
                                   "with --jack: wait at the start for MIDI time code on the card's mtc_in port, "
                                   "then run locked to it or triggered by it")
                         ->check(CLI::IsMember({"locked", "triggered"}));
        c->add_option("--sync-offset", o.offset,
                      "with --sync: the time code at location 0 of the session, hh:mm:ss:ff (default 00:00:00:00)")
            ->needs(mode);
    };
    syncOptions(cPlay, play.sync);

    RecordOptions rec;
    auto *cRecord = app.add_subcommand("record", "record from a sound file onto one or two tracks");
    // Not marked required: with --jack the inputs can come from the card's ports, so the test
    // waits until the parse is done.
    cRecord->add_option("--in", rec.in,
                        "the sound file the inputs hear (channel 1 and 2; a mono file feeds both); with --jack and no "
                        "--in the inputs are the card's JACK ports in_1 and in_2, with both the file stands in for "
                        "them");
    cRecord->add_option("--track", rec.track, "the track record channel 1 records on, 1 to 8")
        ->required()
        ->check(CLI::Range(1, 8));
    cRecord->add_option("--track2", rec.track2, "the track record channel 2 records on, 1 to 8")
        ->check(CLI::Range(1, 8));
    cRecord->add_option("--from", rec.from, "where recording starts")->required();
    cRecord->add_option("--to", rec.to, "where recording ends")->required();
    cRecord->add_option("--session", rec.session, "a session to play meanwhile");
    cRecord->add_option("--out", rec.out, "the sound file the card's outputs go to meanwhile");
    cRecord->add_option("--name", rec.name, "the name of the recorded take(s)");
    cRecord->add_flag("--render", rec.render, "run on the virtual clock, as fast as the machine allows");
    cRecord->add_flag("--quiet", rec.quiet, "show no locator and meters");
    cRecord->add_flag("--json", rec.json, "report the takes recorded as JSON");
    auto *cRecordConnect = liveOptions(cRecord, rec.live);
    syncOptions(cRecord, rec.sync);

    ShowOptions show;
    auto *cShow = app.add_subcommand("show", "draw a take's waveform or a session's tracks into a PNG picture");
    cShow->add_option("TARGET", show.target, "a take's name or stamp, or a session file (.json)")->required();
    cShow->add_option("--png", show.png, "the picture to write")->required();
    cShow->add_option("--size", show.size,
                      "WIDTHxHEIGHT in pixels (default 800x160 for a take, 1200x560 for a session)");

    ServeOptions serve;
    auto *cServe =
        app.add_subcommand("serve", "open the card in a web browser: a local page on 127.0.0.1 behind a token");
    // Within serve this name hides the card's own --port, so the card's base port has to stand
    // before the subcommand: "qvtool --port 0x300 serve --port 8080".
    cServe->add_option("--port", serve.port, "the TCP port to listen on (default: a free one)")
        ->check(CLI::Range(1, 65535));
    auto *cServeConnect = liveOptions(cServe, serve.live);

    std::string demoDir;
    bool demoRender = false;
    auto *cDemo = app.add_subcommand("demo", "all of the above on a fresh folder, step by step");
    cDemo->add_option("DIR", demoDir, "the folder (default: a new one under ~/.local/share/qvtool)");
    cDemo->add_flag("--render", demoRender, "play and record on the virtual clock");

    try {
        // "--connect SESSION.json": a word without a port's ':' is not the option's value, so
        // the bare option goes last, where no value follows it.
        std::vector<std::string> args(argv + 1, argv + argc);
        // Traced for "play --connect s.json": at i = 1 the next word has no ':', so the list
        // becomes "play s.json --connect" and s.json is free to be the SESSION. A following option
        // such as --quiet has no ':' either and causes the same move. A --connect that is already
        // last needs none, hence the bound i + 1, and "--connect=A:1,B:2" is a single word that
        // does not match.
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--connect" && args[i + 1].find(':') == std::string::npos) {
                args.erase(args.begin() + static_cast<long>(i));
                args.push_back("--connect");
                break;
            }
        std::reverse(args.begin(), args.end()); // CLI11 takes them last first
        app.parse(args);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 2; // --help and --version end well; a wrong command line is 2
    }

    // Runs before the checks below because they read live->jack, which a plain --connect has to
    // switch on. The pairs hold pointers, so the writes reach the option structs themselves; for
    // commands that were not chosen the count is 0 and nothing is switched on.
    for (auto [opt, live] : {std::pair{cPlayConnect, &play.live}, std::pair{cRecordConnect, &rec.live},
                             std::pair{cServeConnect, &serve.live}}) {
        live->connect = opt->count() > 0;
        live->jack = live->jack || live->connect;
    }
    if (*cRecord && rec.in.empty() && !rec.live.jack) {
        std::fprintf(stderr, "qvtool record: --in is required (or --jack, to record from the card's JACK inputs)\n");
        return 2;
    }
    // The mode is empty unless --sync was given. Serve is not in the list because it has no sync
    // options.
    for (auto [cmd, sync, live] :
         {std::tuple{cPlay, &play.sync, &play.live}, std::tuple{cRecord, &rec.sync, &rec.live}})
        if (*cmd && !sync->mode.empty() && !live->jack) {
            std::fprintf(stderr,
                         "qvtool %s: --sync follows time code on the card's JACK port mtc_in: give --jack too\n",
                         cmd->get_name().c_str());
            return 2;
        }
    // Tests live.jack as completed above rather than the flag alone, so --connect with --render is
    // refused too.
    if ((*cPlay && play.live.jack && play.render) || (*cRecord && rec.live.jack && rec.render)) {
        std::fprintf(stderr, "qvtool: --jack runs at the JACK server's pace; it cannot be combined with --render\n");
        return 2;
    }

    // Comes after the parse and the checks, so every command runs with the handler in place and a
    // refused command line never needs it.
    InstallInterruptHandler();
    int rc = 2;
    // The order of the handlers matters: ValidationError and Error both derive from
    // std::exception, so the general one has to come last or their exit codes would be lost.
    try {
        // Converted inside this try because the parse's own handler is already behind; a bad port
        // thus reaches the ValidationError branch and ends with 2 before a command has started.
        if (!port.empty())
            card.port = ParsePort(port);
        if (*cInit)
            rc = CmdInit(card, init);
        else if (*cFormat)
            rc = CmdFormat(card, yes);
        else if (*cDefrag)
            rc = CmdDefrag(card);
        else if (*cInfo)
            rc = CmdInfo(card, json);
        else if (*cTakes)
            rc = CmdTakes(card, json);
        else if (*cCheck)
            rc = CmdCheck(card, json);
        else if (*cSalvage)
            rc = CmdSalvage(card, salvageDir);
        else if (*cImport)
            rc = CmdImport(card, imp);
        else if (*cExport)
            rc = CmdExport(card, exp);
        else if (*cRename)
            rc = CmdRename(card, take, name, force);
        else if (*cDelete)
            rc = CmdDelete(card, take);
        else if (*cPlay)
            rc = CmdPlay(card, play);
        else if (*cRecord)
            rc = CmdRecord(card, rec);
        else if (*cShow)
            rc = CmdShow(card, show);
        else if (*cServe)
            rc = CmdServe(card, serve);
        else if (*cDemo)
            rc = CmdDemo(demoDir, demoRender);
    } catch (const CLI::ValidationError &e) {
        std::fprintf(stderr, "qvtool: %s\n", e.what());
        rc = 2;
    } catch (const Error &e) {
        std::fprintf(stderr, "qvtool: %s\n", e.what());
        rc = e.ExitCode();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qvtool: %s\n", e.what());
        rc = 1;
    }
    // What could not be written is a failure, as it is for every tool whose output is read.
    std::cout.flush();
    // cout was flushed first so that what it held is in stdout before stdout is flushed in turn.
    // fflush reports failures of its own write; ferror still knows those of earlier writes, and
    // the state of cout those met by the stream.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
        // Saved before fprintf can change it. It may be 0 when the failure happened in an earlier
        // write, and EIO then gives the message a text.
        int err = errno;
        std::fprintf(stderr, "qvtool: cannot write to standard output: %s\n", std::strerror(err ? err : EIO));
        // A failure the command has already reported keeps its code, for instance 130 after an
        // interrupt.
        if (rc == 0)
            rc = 1;
    }
    return rc;
}

} // namespace

// Whatever escapes the commands' own handling (memory running out while an error is reported)
// still ends the tool with a message and a failure.
int main(int argc, char **argv) {
    // Run's own handlers cover the parse and the command; what is thrown while the options are
    // being set up, or by a handler itself, arrives here.
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qvtool: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "qvtool: an unknown failure\n");
    }
    return 1;
}
