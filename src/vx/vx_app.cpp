/*
 * Turns a command line into one filled request and one call of the function that serves it. Each
 * subcommand binds its options to local variables of vx_main, and its callback stores a closure in
 * run, which is called only after parsing has succeeded. A mistyped command is caught before the
 * parser sees it, and a mistyped option when the parser refuses it; both get their suggestion from
 * closest_name. Errors of parsing end with the usage status, while exceptions that escape the
 * command itself are reported as failed runs.
 */
#include "vx/vx_app.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "vx/commands.h"

namespace {

constexpr const char* DESCRIPTION =
    "vx stores multi-band rasters of 8- and 16-bit samples in a compact structure that answers queries\n"
    "without decoding it: a cell, a window, the spectrum of a pixel, the cells whose values lie in a range.\n"
    "Columns (X) and rows (Y) count from 0, bands from 1, as GDAL counts them.";

// Shared by build and compare. The options keep references to the fields of in, which are filled
// during parsing, so the request has to outlive the parse.
void add_input_options(CLI::App* cmd, input_request* in) {
  cmd->add_option("INPUT", in->path, "raster to read: any format GDAL opens, or a headerless file with --raw")
      ->required();
  cmd->add_option("--bands", in->bands, "bands to keep, e.g. 1-4,7 (default: all)");
  CLI::Option* raw = cmd->add_option("--raw", in->raw, "INPUT is headerless: NX NY NZ 16-bit samples, band after band")
                         ->expected(3)
                         ->check(CLI::Range(1u, 65535u));
  CLI::Option* endian = cmd->add_option("--endian", in->endian, "byte order of the --raw samples")
                            ->check(CLI::IsMember({"big", "little"}));
  CLI::Option* is_signed = cmd->add_flag("--signed", in->is_signed, "the --raw samples are signed (int16)");
  // The two needs calls between raw and endian make them a pair: giving either without the other
  // is refused, so the byte order of headerless samples is never assumed. The sign is optional,
  // but means nothing without --raw.
  raw->needs(endian);
  endian->needs(raw);
  is_signed->needs(raw);
}

// Shared by export and window. The file name itself is left to the caller, because export takes it
// as a required argument and window as an optional -o.
void add_output_options(CLI::App* cmd, output_request* out) {
  cmd->add_option("--format", out->format, "GDAL driver of the file (GTiff, ENVI, ...) or raw")->capture_default_str();
  cmd->add_option("--co", out->creation, "GDAL creation option NAME=VALUE (repeatable)");
  cmd->add_option("--endian", out->endian, "byte order of --format raw")
      ->check(CLI::IsMember({"big", "little"}))
      ->capture_default_str();
  cmd->add_flag("--force", out->force, "replace the file when it exists");
}

// Edits (insertions, deletions, substitutions) that turn a into b.
size_t edit_distance(const std::string& a, const std::string& b) {
  // One row of the usual distance table is enough: after round i, row[j] is the number of edits
  // between the first i letters of a and the first j letters of b. The first row is j insertions
  // from nothing.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    // Keeps the value of the previous row at j - 1, which the loop overwrites before the next
    // column needs it for the substitution case.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      const size_t above = row[j];
      // The three choices are deleting a letter of a, inserting one of b, and replacing one by the
      // other, free when they are equal. Swapped neighbours therefore cost 2: "biuld" is two edits
      // from "build".
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The candidate closest to `word`, when it is close enough to be a slip of the fingers (at most
// two edits, and fewer than half the word's letters), else "".
std::string closest_name(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  // Starting at 3 with a strict comparison allows at most two edits, and leaves the earlier
  // candidate in place on a tie.
  size_t best_distance = 3;
  for (const std::string& c : candidates) {
    const size_t d = edit_distance(word, c);
    // The second condition keeps short words from matching nearly anything: "cel" gives "cell" (1
    // edit, 2 < 3), but "ce" does not (2 edits, 4 against 2 letters).
    if (d < best_distance && 2 * d < word.size()) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

// The deepest subcommand given.
const CLI::App* deepest_command(const CLI::App& app) {
  // Without a filter, get_subcommands returns the subcommands that were parsed, not those
  // declared, so the walk follows what the user typed. It gives app itself when no subcommand was
  // recognised.
  const CLI::App* at = &app;
  for (;;) {
    const std::vector<CLI::App*> subs = at->get_subcommands();
    if (subs.empty()) return at;
    at = subs.front();
  }
}

// "; did you mean --layout?" for an option that the command refused and that is close to one of
// its own, else "".
std::string option_suggestion(const CLI::App& command, const std::string& refused) {
  // Relies on the wording of the parser's message, which ends in a colon and the refused words. A
  // message without that form simply gets no suggestion.
  const size_t colon = refused.rfind(": ");
  if (colon == std::string::npos) return "";
  // CLI11 keeps long names without their dashes. They are put back so that both sides compare
  // alike, which also means the dashes count as letters in the length test of closest_name.
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  // The refused words follow the colon, separated by spaces (an option's value among them).
  const std::string words = refused.substr(colon + 2) + " ";
  // The space appended above gives the last word an end too, so the loop needs no separate step
  // for it.
  for (size_t at = 0, end; (end = words.find(' ', at)) != std::string::npos; at = end + 1) {
    const std::string word = words.substr(at, end - at);
    if (word.rfind("--", 0) != 0) continue;
    // Cutting at '=' compares only the name: "--layuot=tree" is tried as "--layuot", two edits
    // from "--layout" and within the limit (4 < 8). The first word with a close match ends the
    // search.
    const std::string best = closest_name(word.substr(0, word.find('=')), names);
    if (!best.empty()) return "; did you mean " + best + "?";
  }
  return "";
}

// The name of the deepest subcommand given, for the hint of a refusal.
std::string command_path(const CLI::App& app) {
  // Builds the words to put before --help, such as "vx build", or plain "vx" when no subcommand
  // was reached.
  std::string path = "vx";
  const CLI::App* at = &app;
  while (at != nullptr) {
    const std::vector<CLI::App*> subs = at->get_subcommands();
    at = subs.empty() ? nullptr : subs.front();
    if (at != nullptr) path += " " + at->get_name();
  }
  return path;
}

}  // namespace

int vx_main(int argc, char** argv) {
  CLI::App app{DESCRIPTION, "vx"};
  // Exactly one subcommand is required, so a parse that succeeds has chosen a single command.
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "print the help of every subcommand");
  app.set_version_flag("--version", std::string("vx ") + VX_VERSION, "print the version and exit");
  // Holds the chosen command until parsing is over. Running it from the callback would put its
  // exceptions inside the handlers meant for usage errors. The closures refer to variables of this
  // function, which is sound because run is called before it returns.
  std::function<int()> run;

  build_request build;
  CLI::App* b = app.add_subcommand("build", "store a raster as a structure");
  add_input_options(b, &build.input);
  b->add_option("-o,--output", build.out,
                "structure to write: a file (compact layout, e.g. scene.vxc) or, for --layout tree or a name "
                "ending in /, a directory")
      ->required();
  b->add_option("--layout", build.layout,
                "compact (the default: one file, the smallest, opens at once, reads any cell in two memory loads) "
                "or tree (a directory of k-ary trees, whose searches skip every block outside the value range)")
      ->check(CLI::IsMember({"tree", "compact"}));
  b->add_option("--k", build.k, "tree layout: arity of the trees, 2 ... 8")
      ->check(CLI::Range(2u, 8u))
      ->capture_default_str();
  b->add_option("--grouping", build.grouping, "tree layout: regular (every band whole) or irregular")
      ->check(CLI::IsMember({"regular", "irregular"}))
      ->capture_default_str();
  // Only delta 1 can be read back once there are several bands (and with one band every delta
  // builds the same tree), so the range is stated where the option is given.
  b->add_option("--delta", build.delta,
                "tree layout, regular grouping: a band stored whole every DELTA bands; only 1 "
                "builds a structure that can be queried")
      ->check(CLI::Validator(
          [](std::string& value) {
            // A validator accepts by returning an empty string and refuses by returning the
            // message. It sees the text before conversion, so "01" is refused although it is the
            // number 1.
            return value == "1" ? std::string()
                                : "only 1 is accepted (got " + value +
                                      "): with a larger delta the bands between two stored whole cannot be read back; "
                                      "--grouping irregular stores bands against others and can be queried";
          },
          "1"))
      ->capture_default_str();
  b->add_option("--threads", build.threads,
                "compact layout: worker threads, 0 for one per core (the tree layout builds on one)")
      ->check(CLI::Range(0u, 1024u))
      ->capture_default_str();
  b->add_option("--unit", build.unit,
                "compact layout: units of X x Y cells and Z bands, at most 4096 cells (default 4 4 3; 8 8 3 when "
                "most units are all equal)")
      ->expected(3)
      ->check(CLI::Range(1u, 64u));
  // A count of 0 to 1 lets the option stand alone. The pointer is kept for the exclusion below and
  // for the callback, which asks whether the option was given at all.
  CLI::Option* overviews =
      b->add_option("--overviews", build.overview_factors,
                    "compute overview levels when the source has none: factors of 2, e.g. 2,4,8 (without a value: "
                    "2, 4 ... until a level fits in 256 x 256; give it after INPUT). A source's own levels are "
                    "always kept as they are")
          ->expected(0, 1);
  // Asking for computed levels and for none at once is refused at parsing, so the command does not
  // have to pick one.
  b->add_flag("--no-overviews", build.no_overviews, "store no overview level, not even the source's own")
      ->excludes(overviews);
  b->add_option("--resampling", build.resampling,
                "computed overview levels: average, nearest, or auto (nearest for a palette, a categorical band or "
                "a RESAMPLING=NEAREST item, else average)")
      ->check(CLI::IsMember({"auto", "average", "nearest"}))
      ->capture_default_str();
  b->add_flag("--force", build.force, "replace OUT when it exists");
  b->add_flag("--progress", build.progress, "draw the progress bar even when standard error is not a terminal");
  b->add_flag("-q,--quiet", build.quiet, "print no summary line");
  // The pointer overviews is captured by value and the request by reference. The count is read
  // here, once parsing has gone through the options, and records even an --overviews without a
  // value.
  b->callback([&, overviews] {
    build.overviews = overviews->count() > 0;
    run = [&] { return run_build(build); };
  });

  std::string info_path;
  CLI::App* info =
      app.add_subcommand("info", "describe a structure: geometry, layout, parameters, sizes, georeferencing");
  info->add_option("STRUCTURE", info_path, "structure directory or file")->required();
  info->callback([&] { run = [&] { return run_info(info_path); }; });

  std::string verify_path;
  CLI::App* verify = app.add_subcommand("verify", "check every file of a structure against its sizes and checksums");
  verify->add_option("STRUCTURE", verify_path, "structure directory or file")->required();
  verify->callback([&] { run = [&] { return run_verify(verify_path); }; });

  export_request exp;
  CLI::App* e = app.add_subcommand("export", "write the raster of a structure back to a file, georeferencing restored");
  e->add_option("STRUCTURE", exp.structure, "structure directory or file")->required();
  e->add_option("FILE", exp.output.file, "raster file to write")->required();
  e->add_option("--bands", exp.bands, "bands to write, e.g. 1-4,7 (default: all)");
  add_output_options(e, &exp.output);
  e->callback([&] { run = [&] { return run_export(exp); }; });

  std::string cell_path;
  uint32_t cell_x = 0, cell_y = 0, cell_band = 0;
  CLI::App* c = app.add_subcommand("cell", "print the value of one cell");
  c->add_option("STRUCTURE", cell_path, "structure directory or file")->required();
  c->add_option("X", cell_x, "column, from 0")->required();
  c->add_option("Y", cell_y, "row, from 0")->required();
  // The range refuses band 0, the likely slip of counting from 0. Whether the structure has that
  // band, column or row is not known at parsing.
  c->add_option("BAND", cell_band, "band, from 1")->required()->check(CLI::Range(1u, 65535u));
  c->callback([&] { run = [&] { return run_cell(cell_path, cell_x, cell_y, cell_band); }; });

  window_request win;
  CLI::App* w = app.add_subcommand("window", "print a window of cells, or write it to a raster file with -o");
  w->add_option("STRUCTURE", win.structure, "structure directory or file")->required();
  w->add_option("--x", win.x, "first column, from 0")->required();
  w->add_option("--y", win.y, "first row, from 0")->required();
  w->add_option("--width", win.width, "columns")->required()->check(CLI::Range(1u, 65535u));
  w->add_option("--height", win.height, "rows")->required()->check(CLI::Range(1u, 65535u));
  w->add_option("--bands", win.bands, "bands, e.g. 1-4,7 (default: all)");
  // Not required, unlike the FILE of export, so the output options that follow are accepted on the
  // command line with or without it.
  w->add_option("-o,--output", win.output.file, "write a raster file instead of text");
  add_output_options(w, &win.output);
  w->callback([&] { run = [&] { return run_window(win); }; });

  std::string spectrum_path;
  uint32_t spectrum_x = 0, spectrum_y = 0;
  CLI::App* s = app.add_subcommand("spectrum", "print the values of one pixel in every band");
  s->add_option("STRUCTURE", spectrum_path, "structure directory or file")->required();
  s->add_option("X", spectrum_x, "column, from 0")->required();
  s->add_option("Y", spectrum_y, "row, from 0")->required();
  s->callback([&] { run = [&] { return run_spectrum(spectrum_path, spectrum_x, spectrum_y); }; });

  range_request search, count;
  // Both subcommands take the same options apart from --limit, so one loop declares them, each
  // bound to its own request.
  for (auto* request : {&search, &count}) {
    const bool is_search = request == &search;
    CLI::App* cmd =
        app.add_subcommand(is_search ? "search" : "count", is_search ? "print the cells whose values lie in LO ... HI"
                                                                     : "count the cells whose values lie in LO ... HI");
    cmd->add_option("STRUCTURE", request->structure, "structure directory or file")->required();
    cmd->add_option("LO", request->lo, "smallest value (inclusive)")->required();
    cmd->add_option("HI", request->hi, "largest value (inclusive)")->required();
    cmd->add_option("--window", request->window, "only the window X Y WIDTH HEIGHT")->expected(4);
    cmd->add_option("--bands", request->bands, "one range of bands, e.g. 2-4 (default: all)");
    if (is_search) cmd->add_option("--limit", request->limit, "print at most that many cells (0: all)");
    cmd->add_flag("--with-nodata", request->with_nodata,
                  "also find cells equal to their band's nodata value (left out by default)");
    // The pointer and the flag are captured by value because they are loop variables, gone by the
    // time the callback runs. What the pointer refers to, search or count, lives until vx_main
    // returns.
    cmd->callback([&, request, is_search] {
      run = [&, request, is_search] { return is_search ? run_search(*request) : run_count(*request); };
    });
  }

  compare_request cmp;
  CLI::App* cm = app.add_subcommand(
      "compare", "compare the size of a raster's structures with general compressors and a compressed GeoTIFF");
  add_input_options(cm, &cmp.input);
  cm->add_option("--k", cmp.k, "arity of the tree layout, 2 ... 8")->check(CLI::Range(2u, 8u))->capture_default_str();
  cm->add_flag("--progress", cmp.progress, "name each step on standard error even when it is not a terminal");
  cm->callback([&] { run = [&] { return run_compare(cmp); }; });

  // A first word that names no subcommand is a mistyped command, not a missing one.
  const std::string first = argc > 1 ? argv[1] : "";
  // Given a filter, get_subcommands goes through the declared subcommands, which is what is needed
  // here: nothing has been parsed yet, so the list without a filter would be empty.
  const auto named = [&first](CLI::App* sub) { return sub->get_name() == first; };
  // An empty command line or a leading option such as --version goes on to the parser, which has
  // its own answers for them. "vx serch" stops here, with "search" suggested (1 edit, 2 < 5).
  if (!first.empty() && first[0] != '-' && app.get_subcommands(named).empty()) {
    std::vector<std::string> commands;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) commands.push_back(sub->get_name());
    const std::string best = closest_name(first, commands);
    std::fprintf(stderr, "vx: error: unknown command %s%s (see vx --help)\n", argv[1],
                 best.empty() ? "" : ("; did you mean " + best + "?").c_str());
    return EXIT_BAD_USAGE;
  }
  // The order of the handlers matters. Requests for help or the version and ExtrasError all derive
  // from ParseError, so a ParseError handler placed first would report them as plain usage errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& h) {
    // For these requests exit prints the text asked for and returns the status of success.
    return app.exit(h);
  } catch (const CLI::CallForAllHelp& h) {
    return app.exit(h);
  } catch (const CLI::CallForVersion& v) {
    return app.exit(v);
  } catch (const CLI::ExtrasError& error) {
    // The suggestion is sought among the options of the deepest subcommand reached, the one whose
    // --help the message names.
    std::fprintf(stderr, "vx: error: %s%s (see %s --help)\n", error.what(),
                 option_suggestion(*deepest_command(app), error.what()).c_str(), command_path(app).c_str());
    return EXIT_BAD_USAGE;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "vx: error: %s (see %s --help)\n", error.what(), command_path(app).c_str());
    return EXIT_BAD_USAGE;
  }
  // Calling an empty std::function would throw, so a parse that set no command ends as a usage
  // error.
  if (!run) return EXIT_BAD_USAGE;
  // The last guard: a std::bad_alloc of the standard library or of GDAL's C++ (a raster larger
  // than memory, say) ends vx with its line and status 1, as every allocation failure does.
  try {
    return run();
  } catch (const std::bad_alloc&) {
    // Names the command in the message, as in "not enough memory to build". The list is checked
    // before front, which is undefined on an empty vector.
    const std::vector<CLI::App*> used = app.get_subcommands();
    return report_error(EXIT_FAILURE_RUN,
                        "not enough memory to " + (used.empty() ? std::string("run vx") : used.front()->get_name()));
  } catch (const std::exception& failure) {
    // Comes after the handler of std::bad_alloc, which derives from std::exception and would
    // otherwise lose its own message.
    return report_error(EXIT_FAILURE_RUN, std::string("unexpected failure: ") + failure.what());
  }
}
