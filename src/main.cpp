// The marlvex program: the start-up, one command, and the normal end.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "areas/check.h"
#include "areas/maintenance.h"
#include "areas/report.h"
#include "areas/state_file.h"
#include "areas/usage.h"
#include "frame/door.h"
#include "frame/output.h"
#include "frame/run.h"
#include "frame/run_lock.h"
#include "frame/startup.h"
#include "outbound/bundle.h"
#include "outbound/packets.h"
#include "export/scan.h"
#include "host/clock.h"
#include "host/dir.h"
#include "host/run_lock.h"
#include "import/import_phase.h"
#include "journal/intent.h"
#include "import/toss_phase.h"
#include "import/netmail_hooks.h"
#include "netmail/netmail_route.h"
#include "outbound/msg_folder.h"
#include "util/format.h"

namespace mf = marlvex::frame;

namespace {

// EXPORT: every configured area and the netmail conference into packets,
// bundled and handed to the mailer.
void run_export(mf::Run& run) {
  namespace ex = marlvex::export_;
  marlvex::outbound::PacketState packets;
  marlvex::outbound::prepare_packets(run, packets, marlvex::outbound::PacketMode::kExport);
  mf::print(run.out, "Export...\n");
  marlvex::msgbase::MsgBase base;
  marlvex::outbound::MsgFolder folder;
  // Packets that a killed TOSS left, or that a busy node did not get yet, go
  // first: this run's packets may take their names.
  marlvex::outbound::resume_forwarding(run, folder, packets);
  marlvex::netmail::NetmailRouter router(run.cfg, marlvex::host::now());
  // The new export pointers go into place with the export's commit.
  marlvex::host::StagedFile state_file;
  ex::ExportContext ctx{packets, base, folder, {}, {}, &router};
  ctx.stage_state = [&state_file](mf::Run& r) {
    marlvex::areas::stage_last_read_file(r, state_file);
    return &state_file;
  };
  ex::export_phase(run, ctx);
}

// The state file saved by the import each time what it stored is on disk.
class StateFileSaver : public marlvex::import::StateSaver {
 public:
  void stage(mf::Run& run, marlvex::host::SyncGroup* later) override {
    marlvex::areas::stage_last_read_file(run, file_, later);
  }
  void commit(mf::Run& run) override { marlvex::areas::commit_last_read_file(run, file_); }
  void discard() override { file_ = marlvex::host::StagedFile(); }
  marlvex::host::StagedFile* staged() override { return &file_; }

 private:
  marlvex::host::StagedFile file_;
};

void run_command(mf::Run& run) {
  switch (run.command) {
    case mf::kExport:
      run_export(run);
      break;
    case mf::kImport:
    case mf::kToss: {
      // One *.MSG numbering for the whole run: export netmail, file attaches,
      // AreaFix replies and the netmail taken from the folder.
      marlvex::outbound::MsgFolder folder;
      marlvex::import::ImportState state(run);
      marlvex::import::ImportHooks hooks(folder, state);
      marlvex::netmail::NetmailRouter router(run.cfg, marlvex::host::now());
      StateFileSaver saver;
      state.router = &router;
      hooks.context.router = &router;
      state.areafix = &hooks;
      state.netmail_folder = &hooks;
      state.save_state = &saver;
      if (run.command == mf::kToss)
        marlvex::import::toss_phase(run, state, folder);
      else
        marlvex::import::import_phase(run, state);
      break;
    }
    case mf::kSet:
      marlvex::areas::set_last_read(run, run.args[1], run.args[2]);
      break;
    case mf::kList:
      marlvex::areas::list_areas(run, run.args[1]);
      break;
    case mf::kStat:
      marlvex::areas::show_statistics(run, run.args.size() > 1 ? run.args[1] : "");
      break;
    case mf::kUsage:
    case mf::kCheck:
      break;
  }
}

// The BBS messages an import passed over before they were exported.
void report_passed_over(mf::Run& run) {
  for (const marlvex::config::AreaEntry& a : run.cfg.areas) {
    if (a.passed_over <= 0) continue;
    mf::report_notice(run.out, marlvex::util::format(
                                   "Area %s: %ld BBS messages not yet exported are passed over for "
                                   "good; run EXPORT before IMPORT, or use TOSS",
                                   a.name.c_str(), static_cast<long>(a.passed_over)));
  }
}

// --help and --version (-h, -V) answer and end before the log is opened.
void answer_help_or_version(mf::Run& run, int argc, char** argv) {
  if (argc != 2) return;
  const std::string word = argv[1];
  if (word == "--help" || word == "-h") {
    mf::show_banner(run);
    marlvex::areas::write_usage(run);
    run.out.console.write(
        "\n\tThe installation folder is MARLVEX_DIR, else the current folder.\n"
        "\tSee marlvex(1) and marlvex.cfg(5).\n");
    mf::end_program(run.out, 0);
  }
  if (word == "--version" || word == "-V") {
    mf::print(run.out, "Marlvex %c.%c %s\n", mf::kVersionMajor, mf::kVersionMinor,
              mf::version_suffix());
    mf::end_program(run.out, 0);
  }
}

// MARLVEX_DIR names the installation folder (MARLVEX.CFG, MARLVEX.LOG and
// the state files); without it the current folder is the installation.
void enter_installation(mf::Run& run) {
  const char* dir = std::getenv("MARLVEX_DIR");
  if (dir == nullptr || *dir == '\0') return;
  if (marlvex::host::change_dir(dir)) return;
  const int error = errno;
  std::fprintf(stderr, "ERROR: Cannot change to MARLVEX_DIR %s\n%s\n", dir, std::strerror(error));
  mf::end_program(run.out, 1);
}

int run_program(mf::Run& run, marlvex::host::RunLock& lock, int argc, char** argv) {
  answer_help_or_version(run, argc, argv);
  enter_installation(run);
  // CHECK changes nothing, not even the log.
  if (argc > 1) {
    std::vector<std::string> first{argv[1]};
    mf::upper_case_args(first);
    if (mf::command_code(first) == mf::kCheck) return marlvex::areas::run_check();
  }
  run.out.log = marlvex::host::File::open("MARLVEX.LOG", "a");
  run.out.console.clear_screen();
  marlvex::host::RunStamp stamp = marlvex::host::run_stamp(marlvex::host::now());
  for (int i = 1; i < argc; ++i) run.args.emplace_back(argv[i]);
  mf::upper_case_args(run.args);
  mf::log_write(run.out, mf::start_line(stamp, run.args));
  run.command = mf::command_code(run.args);
  // The lock comes after the log's start line, so that a run that gives up
  // waiting logs its error under a line of its own, and before the
  // configuration, which AreaFix in the running run may rewrite, and every
  // mail and state file.
  if (mf::takes_run_lock(run.command)) {
    mf::take_run_lock(run, lock);
    // What a killed run committed is finished, what it only prepared
    // dropped, before anything reads the files it was changing.
    marlvex::journal::recover(run);
  }
  if (run.command != mf::kUsage) {
    mf::read_configuration(run);
    mf::check_settings(run);
  }
  run.options = mf::scan_options(run.command, run.args);
  if (run.options.door) run.out.door_mode = mf::door_startup(run);
  if (run.door.fossil_missing)
    mf::report_notice(run.out, "Unable to initialize Fossil driver! LOCAL mode.");
  for (const std::string& word : mf::unknown_options(run.command, run.args))
    mf::report_notice(run.out, "Unknown option " + word + ", ignored");
  mf::show_banner(run);
  if (run.command == mf::kUsage) marlvex::areas::print_usage(run);
  if (run.out.door_mode) {
    mf::log_new_line(run.out);
    mf::log_write(run.out, "User     : " + run.door.caller_name);
  }
  mf::print_summary(run);
  marlvex::areas::read_last_read_file(run);
  run_command(run);
  report_passed_over(run);
  if (run.command <= mf::kToss) mf::print_run_summary(run);
  if (run.command <= mf::kToss) {
    marlvex::areas::write_statistics_report(run);
    marlvex::areas::write_last_read_file(run);
  }
  mf::log_normal_exit(run);
  // The run went to its end; cron and monitors still learn of what it reported.
  return run.out.errors > 0 ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  static mf::Run run;
  // Held until the program ends.
  static marlvex::host::RunLock lock;
  try {
    int code = run_program(run, lock, argc, argv);
    mf::end_program(run.out, code);
  } catch (const std::bad_alloc&) {
    mf::report_error(run.out, "ERROR: Cannot allocate enough memory!");
    mf::end_program(run.out, 1);
  }
}
