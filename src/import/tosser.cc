#include "import/tosser.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

#include "config/fields.h"
#include "frame/output.h"
#include "host/entries.h"
#include "host/file.h"
#include "host/path.h"
#include "import/transit.h"
#include "journal/intent.h"
#include "msgbase/append.h"
#include "msgbase/base_writer.h"
#include "msgbase/text_to_base.h"
#include "netmail/areafix.h"
#include "outbound/packet_password.h"
#include "netmail/netmail_route.h"
#include "util/format.h"

namespace marlvex::import {

namespace {

constexpr std::uint16_t kPacketType = 2;

// The zone (when the header gives one), net and node of the origin.
bool names_node(const config::FtnAddress& a, const outbound::PacketOrigin& o) {
  return a.net == o.address.net && a.node == o.address.node &&
         (o.address.zone == 0 || a.zone == o.address.zone);
}

// One of our own addresses has the address's zone, net and node.
bool own_node(const config::Config& cfg, const config::FtnAddress& a) {
  auto same = [&a](const config::FtnAddress& o) {
    return o.zone == a.zone && o.net == a.net && o.node == a.node;
  };
  return same(cfg.origin) ||
         std::any_of(cfg.akas.begin(), cfg.akas.end(),
                     [&](const config::AkaEntry& k) { return same(k.address); });
}

std::string origin_text(const outbound::PacketHeader& h) {
  const config::FtnAddress a = outbound::packet_origin(h).address;
  if (a.point != 0) return util::format("%u:%u/%u.%u", a.zone, a.net, a.node, a.point);
  return util::format("%u:%u/%u", a.zone, a.net, a.node);
}

// The nodes a packet may come from, as configured: "2:280/4", or
// "2:280/5.1 or 2:280/5.2" for a point of ours that sends as its boss.
std::string sender_text(const config::Config& cfg, const outbound::PacketHeader& h) {
  std::string text;
  for (int i : sending_nodes(cfg, h)) {
    if (!text.empty()) text += " or ";
    text += config::address_text(cfg.nodes[i].address);
  }
  return text.empty() ? origin_text(h) : text;
}

// A clock-form date text ("07 Mar 94   9:05:07") writes the hour with a
// leading blank; the base's time field wants "09:05".
void give_hour_its_zero(std::string& date) {
  if (date.size() > 12 && date[10] == ' ' && date[11] == ' ' && date[12] >= '0' && date[12] <= '9')
    date[11] = '0';
}

bool is_nobase_area(const config::Config& cfg, const std::string& tag) {
  const int area = msgbase::find_area(cfg, tag);
  return area >= 0 && cfg.areas[area].base_mode == config::BaseMode::kNoBase;
}

// The area's count on its console line, as " %4d " writes it, without a
// format call for every message.
void print_count(frame::Run& run, std::uint16_t count) {
  // " " and at least four places for the number, then " ".
  char field[1 + 5 + 1];
  char* const digits = field + 1;
  const auto [end, ec] = std::to_chars(digits, digits + 5, count);
  std::size_t n = ec == std::errc() ? static_cast<std::size_t>(end - digits) : 0;
  if (n < 4) {
    std::memmove(digits + 4 - n, digits, n);
    std::memset(digits, ' ', 4 - n);
    n = 4;
  }
  field[0] = ' ';
  digits[n] = ' ';
  run.out.console.write(std::string_view(field, n + 2));
}

void show_count(frame::Run& run, ImportState& state, int area) {
  std::uint16_t count = run.cfg.areas[area].imported_this_run;
  if (run.out.console.terminal()) {
    run.out.console.write("\x1b[6D");
    print_count(run, count);
    run.out.console.flush();
  } else {
    state.counter.area = area;
    state.counter.pending = true;
  }
}

void store_special(frame::Run& run, ImportState& state, std::span<const std::uint8_t> text,
                   netmail::SpecialMessageKind kind) {
  end_counter_line(run, state);
  netmail::append_special_message(run, state.special, state.message, text, kind);
}

void route_message(frame::Run& run, ImportState& state, std::span<const std::uint8_t> text) {
  msgbase::InboundMessage& msg = state.message;
  if (msg.area_tag != state.base.area_tag && !is_nobase_area(run.cfg, msg.area_tag))
    end_counter_line(run, state);
  switch (msgbase::select_area_base(run, state.base, msg.area_tag, &state.waiting)) {
    case msgbase::kAreaBaseOpen: {
      config::AreaEntry& area = run.cfg.areas[state.base.area];
      // The list of the base, which every area on it with duplicate checking shares.
      DupeList* dupes = state.dupes.list_of(state.base.dupe_area);
      if (area.base_mode == config::BaseMode::kDupeCheck && dupes != nullptr &&
          check_duplicate(*dupes, msg.dupe_key)) {
        msg.duplicate = true;
        ++run.totals.duplicates;
        // Its copies went out with the message the area has already.
        if (state.forwarder != nullptr) state.forwarder->withdraw_copies(run);
        store_special(run, state, text, netmail::SpecialMessageKind::kLost);
        return;
      }
      msgbase::append_message(run, state.base, msg, text);
      ++area.imported_this_run;
      show_count(run, state, state.base.area);
      return;
    }
    case msgbase::kNetmailTag:
      if (!state.netmail_note.empty()) {
        // Mail for elsewhere that must not go on: stored with the reason,
        // and no request of it is ours to answer.
        std::vector<std::uint8_t> noted(state.netmail_note.begin(), state.netmail_note.end());
        noted.push_back(msgbase::kLineEnd);
        noted.insert(noted.end(), text.begin(), text.end());
        store_special(run, state, noted, netmail::SpecialMessageKind::kNetmail);
        state.netmail_note.clear();
        return;
      }
      if (msg.to == "AREAFIX") {
        // The copy in the netmail base never shows the AreaFix password.
        std::string subject = msg.subject;
        msg.subject = netmail::masked_subject(subject);
        store_special(run, state, text, netmail::SpecialMessageKind::kNetmail);
        msg.subject = subject;
      } else {
        store_special(run, state, text, netmail::SpecialMessageKind::kNetmail);
      }
      config::to_upper(msg.subject);
      if (msg.to == "AREAFIX" && state.areafix != nullptr)
        state.areafix->areafix_request(run, state, msg, text);
      return;
    case msgbase::kNoSuchArea:
      store_special(run, state, text, netmail::SpecialMessageKind::kLost);
      return;
    default:  // an area without a base: the message only passes through
      return;
  }
}

void toss_message(frame::Run& run, ImportState& state, TossMode mode,
                  const std::string& packet_name) {
  msgbase::InboundMessage& msg = state.message;
  state.netmail_note.clear();
  if (msg.netmail && state.router != nullptr && state.router->active() &&
      pass_on_transit(run, state, packet_name))
    return;
  SeenByPathRefs refs;
  cut_seen_by_path(msg.text, msg.text.size(), refs);
  msg.seen_by = refs.seen_by;
  msg.path = refs.path;
  bool forwarding = mode == TossMode::kToss && state.forwarder != nullptr;
  if (forwarding) state.forwarder->forward_message(run, msg);
  std::vector<PathEntry> path;
  int not_seen = check_path(run.cfg.origin, msg.text, refs, &path);
  if (forwarding) state.forwarder->finish_copies(run, msg, path);
  // Our own points write our net/node in their PATH, as the boss they send
  // through; their echomail is new here whatever it says.
  if (not_seen == 0 && run.cfg.origin.point == 0 && state.sender != PacketSender::kOurPoint) return;

  give_hour_its_zero(msg.date);
  std::size_t n = msgbase::convert_text_to_base(run, msg, msg.netmail);
  state.key.add(std::span<const std::uint8_t>(msg.text.data(), std::min(n, kDupeTextBytes)));
  msg.dupe_key = state.key.value();
  msg.duplicate = false;
  route_message(run, state, std::span<const std::uint8_t>(msg.text.data(), n));
}

// A field without its NUL was cut at its limit and the reading went on there.
void report_cut_field(frame::Run& run, ImportState& state, const std::string& name,
                      const MessageFaults& faults) {
  if (faults.cut_field == nullptr) return;
  end_counter_line(run, state);
  frame::report_error(run.out,
                      util::format("ERROR: The %s of a message in packet %s has no end, cut to %zu "
                                   "characters",
                                   faults.cut_field, name.c_str(), faults.cut_limit));
}

// Bytes after a message's text that were no padding and no message.
void report_passed_over(frame::Run& run, ImportState& state, const std::string& name,
                        const MessageFaults& faults) {
  if (faults.passed_over == 0) return;
  end_counter_line(run, state);
  frame::report_error(run.out,
                      util::format("ERROR: Packet %s holds %zu bytes after a message text that "
                                   "belong to no message, passed over",
                                   name.c_str(), faults.passed_over));
}

// Sets a packet that cannot be tossed aside; the second report line tells where it went.
// The move never replaces an entry of the new name (a link there stays a link).
void set_aside(frame::Run& run, const std::string& directory, const std::string& name) {
  constexpr int kTries = 3;  // a name taken between the look and the move: the next one
  for (int i = 0; i < kTries; ++i) {
    std::string target = set_aside_name(directory, name);
    auto from = host::resolve_path(directory + name);
    auto to = host::resolve_path(directory + target);
    if (target.empty() || !from || !to) break;
    if (host::move_no_replace(*from, *to)) {
      frame::report_error(run.out, util::format("Packet %s has been set aside as %s", name.c_str(),
                                                target.c_str()));
      return;
    }
    if (errno != EEXIST) break;
  }
  frame::report_error(run.out, util::format("ERROR: Unable to set packet %s aside", name.c_str()));
}

// Whether the folder holds an entry of the name, letter case aside, whatever it is.
bool name_taken(const std::string& directory, const std::string& name) {
  auto host = host::resolve_path(directory + name);
  return host && host::entry_info(*host).kind != host::EntryKind::kMissing;
}

// The end of the packet at its commit, taken while it is still open.
PacketEnd packet_end(host::File& file, const std::string& directory, const std::string& name,
                     bool set_aside) {
  PacketEnd end;
  end.directory = directory;
  end.name = name;
  end.identity = host::file_id(file);
  end.size = file.size();
  end.set_aside = set_aside;
  if (set_aside) end.set_aside_name = set_aside_name(directory, name);
  return end;
}

int reject(frame::Run& run, ImportState& state, host::File& file, const std::string& directory,
           const std::string& name, const std::string& report) {
  end_counter_line(run, state);
  frame::report_error(run.out, report);
  const PacketEnd end = packet_end(file, directory, name, true);
  file.close();
  make_durable(run, state, end);
  ++run.totals.set_aside;
  return 1;
}

std::string host_path_of(const std::string& path) {
  std::optional<std::string> host = host::resolve_path(path);
  return host ? *host : path;
}

// The header numbers that make the base count what the packet appended.
void add_numbers_step(const frame::Run& run, const msgbase::MsgBase& b,
                      std::vector<journal::Step>& redo) {
  if (!msgbase::has_uncounted_messages(b)) return;
  journal::Step step = journal::base_numbers_step(host_path_of(b.msgs_path), b.numbers_on_disk,
                                                  msgbase::new_base_numbers(b), run.cfg.network);
  // Where the packet's messages lie, and whose export pointers go past
  // them: what recovery needs should the BBS write into the base before
  // the numbers are.
  step.length = b.counted_msgs;
  step.size = b.msgs_end >= 0 ? b.msgs_end : b.msgs.size();
  std::vector<int> areas = b.areas;
  if (areas.empty() && b.area >= 0) areas.push_back(b.area);
  for (int a : areas) {
    if (a < 0 || a >= static_cast<int>(run.cfg.areas.size())) continue;
    const std::string& name = run.cfg.areas[a].name;
    step.data.insert(step.data.end(), name.begin(), name.end());
    step.data.push_back('\n');
  }
  redo.push_back(std::move(step));
}

// The files that AreaFix and the router leave to the packet's commit,
// written beside their places; their renames go into the record. Those
// names are on disk first, in an uncommitted record, so that a run killed
// before the commit has the next run remove them.
void stage_outputs(frame::Run& run, ImportState& state, std::vector<journal::Step>& renames) {
  std::vector<netmail::AreafixFile> files;
  if (state.areafix != nullptr) files = state.areafix->pending_files(run);
  std::vector<std::string> netmail;
  if (state.router != nullptr) netmail = state.router->staging_paths();
  if (files.empty() && netmail.empty()) return;
  state.undo.committed = false;
  state.undo.undo.clear();
  for (const netmail::AreafixFile& f : files)
    if (std::optional<std::string> tmp = host::StagedFile::temporary_path_for(f.path))
      state.undo.undo.push_back(journal::cut_step(*tmp, 0));
  for (const std::string& path : netmail) state.undo.undo.push_back(journal::cut_step(path, 0));
  journal::write_intent(run, state.undo);
  for (const netmail::AreafixFile& f : files) {
    host::StagedFile staged;
    frame::stage_file(run.out, staged, f.path, f.bytes);
    renames.push_back(journal::rename_step(staged.temporary_path(), staged.final_path()));
    staged.hand_over();
  }
  if (state.router != nullptr)
    for (const netmail::StagedPacket& n : state.router->stage(run))
      renames.push_back(journal::rename_step(n.temporary, n.packet));
}

// The packet leaves its folder: deleted, or set aside under the name the
// record gave it (another free one if that was taken meanwhile).
void end_packet(frame::Run& run, ImportState& state, const PacketEnd& end) {
  const std::string path = end.directory + end.name;
  if (end.set_aside) {
    set_aside(run, end.directory, end.name);
  } else if (!host::remove_file(path)) {
    end_counter_line(run, state);
    frame::report_error(run.out, "ERROR: Cannot delete " + path);
  }
}

// nullopt for a packet that stays where it is, for no set-aside name is free.
std::optional<journal::Step> end_step(const PacketEnd& end) {
  const std::string path = host_path_of(end.directory + end.name);
  if (!end.set_aside) return journal::remove_step(path, end.identity, end.size);
  if (end.set_aside_name.empty()) return std::nullopt;
  return journal::rename_step(path, host_path_of(end.directory + end.set_aside_name));
}

}  // namespace

ImportState::ImportState(frame::Run& run) : dupes(run), out_(run.out) {
  base.dupes = &dupes;
  out_.on_fatal = [this, &run] {
    // Past the commit point the next run finishes the packet: nothing that
    // the record counts is taken back.
    if (journal::committed_work_pending()) return;
    // The files staged for a commit that never came.
    if (!undo.undo.empty()) {
      journal::carry_out(run, undo.undo);
      journal::clear_intent();
      undo.undo.clear();
    }
    // Only under the lock: without it, what lies past our numbers may be a
    // message that the BBS has just appended.
    if (run.cfg.network) {
      for (msgbase::MsgBase& b : waiting.bases) msgbase::cut_uncounted_messages(b);
      for (msgbase::MsgBase& b : waiting.parked) msgbase::cut_uncounted_messages(b);
      msgbase::cut_uncounted_messages(base);
      msgbase::cut_uncounted_messages(special.netmail);
      msgbase::cut_uncounted_messages(special.lost);
    }
    if (save_state != nullptr) save_state->discard();
  };
}

ImportState::~ImportState() {
  out_.on_fatal = nullptr;
  journal::remove_retired_intent();
}

PacketSender packet_sender(const config::Config& cfg, const outbound::PacketHeader& header) {
  const outbound::PacketOrigin origin = outbound::packet_origin(header);
  const bool own = names_node(cfg.origin, origin) ||
                   std::any_of(cfg.akas.begin(), cfg.akas.end(), [&](const config::AkaEntry& a) {
                     return names_node(a.address, origin);
                   });
  for (const config::NodeEntry& n : cfg.nodes) {
    if (!names_node(n.address, origin)) continue;
    if (origin.point_known && n.address.point != origin.address.point) continue;
    return own && n.address.point != 0 ? PacketSender::kOurPoint : PacketSender::kLink;
  }
  // A point that writes plain type-2 headers sends as its boss, one of our
  // own addresses, maybe another one than its own boss; a header that names
  // its point names the link itself.
  if (own && origin.address.point == 0 &&
      std::any_of(cfg.nodes.begin(), cfg.nodes.end(), [&](const config::NodeEntry& n) {
        return n.address.point != 0 && own_node(cfg, n.address);
      }))
    return PacketSender::kOurPoint;
  return PacketSender::kStranger;
}

bool packet_from_link(const config::Config& cfg, const outbound::PacketHeader& header) {
  return packet_sender(cfg, header) != PacketSender::kStranger;
}

std::vector<int> sending_nodes(const config::Config& cfg, const outbound::PacketHeader& header) {
  const outbound::PacketOrigin origin = outbound::packet_origin(header);
  std::vector<int> named;
  std::vector<int> exact;
  for (int i = 0; i < cfg.node_count(); ++i) {
    const config::FtnAddress& a = cfg.nodes[i].address;
    if (!names_node(a, origin)) continue;
    if (origin.point_known && a.point != origin.address.point) continue;
    named.push_back(i);
    if (a.point == origin.address.point) exact.push_back(i);
  }
  if (!exact.empty()) return exact;
  const bool own = names_node(cfg.origin, origin) ||
                   std::any_of(cfg.akas.begin(), cfg.akas.end(), [&](const config::AkaEntry& a) {
                     return names_node(a.address, origin);
                   });
  if (own && !origin.point_known)
    for (int i = 0; i < cfg.node_count(); ++i)
      if (cfg.nodes[i].address.point != 0 && own_node(cfg, cfg.nodes[i].address) &&
          std::find(named.begin(), named.end(), i) == named.end())
        named.push_back(i);
  return named;
}

bool packet_password_passes(const config::Config& cfg, const outbound::PacketHeader& header) {
  const std::vector<int> nodes = sending_nodes(cfg, header);
  if (nodes.empty()) return true;
  return std::any_of(nodes.begin(), nodes.end(), [&](int i) {
    const std::string& expected = cfg.nodes[i].packet_password;
    return expected.empty() || outbound::packet_password_matches(header.password, expected);
  });
}

config::FtnAddress packet_origin_address(const outbound::PacketHeader& header) {
  return outbound::packet_origin(header).address;
}

std::string set_aside_name(const std::string& directory, const std::string& name) {
  std::string base = name.substr(0, name.rfind('.'));
  std::string candidate = base + ".BAD";
  for (int i = 0; i < 100 && name_taken(directory, candidate); ++i)
    candidate = base + util::format(".B%02d", i);
  return name_taken(directory, candidate) ? "" : candidate;
}

namespace {

// The commit of one unit of the import (a packet, or what the netmail
// folder held): ends are the record's last steps, which end_unit carries
// out once everything else is.
void commit_unit(frame::Run& run, ImportState& state, std::vector<journal::Step> ends,
                 const std::function<void()>& end_unit) {
  // First everything that a full disk can stop, with nothing counting it yet.
  // The bases' files and the state file go on disk together.
  host::SyncGroup staged;
  msgbase::stage_area_bases(run, state.base, state.waiting, staged);
  std::vector<journal::Step> renames;
  stage_outputs(run, state, renames);
  if (state.forwarder != nullptr) state.forwarder->stage_durable(run);
  // The special bases last but for the state file, which needs their
  // numbers: their lock is taken only for their messages of the packet,
  // and given back with their numbers.
  netmail::stage_special_base(run, state.special);
  if (state.save_state != nullptr) {
    // The pointers as the closes will set them, so that the export never
    // sends out again what the packet brought.
    for (const auto* list : {&state.waiting.bases, &state.waiting.parked})
      for (const msgbase::MsgBase& b : *list) run.cfg.areas[b.area].export_pointer = b.high + 1;
    if (!state.base.area_tag.empty())
      run.cfg.areas[state.base.area].export_pointer = state.base.high + 1;
    if (state.special.lost_open)
      run.cfg.lost_mail_area().export_pointer = state.special.lost.high + 1;
    if (state.special.netmail_open)
      run.cfg.net_mail_area().export_pointer = state.special.netmail.high + 1;
    state.save_state->stage(run, &staged);
  }
  msgbase::sync_staged_bases(run, staged, state.base, state.waiting);

  // The commit point: one record with every step that makes the packet count.
  journal::Intent intent;
  intent.committed = true;
  add_numbers_step(run, state.special.netmail, intent.redo);
  add_numbers_step(run, state.special.lost, intent.redo);
  for (const auto* list : {&state.waiting.parked, &state.waiting.bases})
    for (const msgbase::MsgBase& b : *list) add_numbers_step(run, b, intent.redo);
  add_numbers_step(run, state.base, intent.redo);
  // What the record's steps do besides the numbers and the packet's end.
  std::vector<journal::Step> files;
  if (state.save_state != nullptr) {
    host::StagedFile* staged = state.save_state->staged();
    if (staged != nullptr && staged->staged()) {
      files.push_back(journal::rename_step(staged->temporary_path(), staged->final_path()));
      staged->hand_over();
    }
  }
  files.insert(files.end(), renames.begin(), renames.end());
  if (state.forwarder != nullptr) state.forwarder->record_steps(run, files);
  intent.redo.insert(intent.redo.end(), files.begin(), files.end());
  intent.redo.insert(intent.redo.end(), std::make_move_iterator(ends.begin()),
                     std::make_move_iterator(ends.end()));
  journal::write_committed(run, intent);
  state.undo.undo.clear();

  // The steps: the numbers through the descriptors that hold the bases'
  // locks, each duplicate list after its numbers; the special bases first,
  // so that the BBS may write to them again as soon as can be. While the
  // disk takes the numbers, the other steps go on: the record holds them
  // all until the last is done.
  netmail::flush_special_base(run, state.special);
  netmail::release_special_bases(run, state.special);
  host::SyncGroup numbers;
  msgbase::write_area_numbers(run, state.base, state.waiting, numbers);
  journal::finish_steps(run, files);
  if (state.forwarder != nullptr) state.forwarder->records_written();
  if (state.areafix != nullptr) state.areafix->files_written(run);
  end_unit();
  msgbase::finish_area_commit(run, state.base, state.waiting, numbers);
  journal::retire_intent();
  // The hops' packets are whole: binkd may send them from now on.
  if (state.router != nullptr) state.router->release();
}

}  // namespace

void make_durable(frame::Run& run, ImportState& state, const PacketEnd& end) {
  std::vector<journal::Step> ends;
  if (std::optional<journal::Step> s = end_step(end)) ends.push_back(std::move(*s));
  commit_unit(run, state, std::move(ends), [&] { end_packet(run, state, end); });
}

void commit_netmail_folder(frame::Run& run, ImportState& state,
                           const std::vector<netmail::TakenFile>& remove) {
  std::vector<journal::Step> ends;
  for (const netmail::TakenFile& t : remove)
    ends.push_back(journal::remove_step(host_path_of(t.path), t.identity, t.size));
  commit_unit(run, state, ends, [&] {
    // Each failure is reported with its path; the stamp is past the file.
    journal::carry_out(run, ends);
  });
}

void end_counter_line(frame::Run& run, ImportState& state) {
  if (!state.counter.pending) return;
  state.counter.pending = false;
  print_count(run, run.cfg.areas[state.counter.area].imported_this_run);
}

int toss_packet(frame::Run& run, ImportState& state, int index, TossMode mode,
                const std::string& directory) {
  // Which areas share a base is known, and a conference on a special base
  // refused, before the first message is stored.
  msgbase::learn_area_bases(run, state.waiting);
  const std::string& name = state.packets.names[index];
  std::string path = directory + name;
  host::File file = frame::open_file(run.out, path, "rb");
  file.set_buffer(0);  // the stream reads in pieces of its own size
  PacketStream in(file);
  state.packet_origin.reset();

  std::optional<outbound::PacketHeader> header = read_packet_header(in);
  if (!header)
    return reject(run, state, file, directory, name, "ERROR: Missing header in packet " + name);
  if ((header->packet_type & 0xFF) != kPacketType)
    return reject(run, state, file, directory, name,
                  util::format("ERROR: Packet %s is not type 2 !", name.c_str()));
  state.sender = packet_sender(run.cfg, *header);
  if (state.sender == PacketSender::kStranger)
    return reject(run, state, file, directory, name,
                  util::format("ERROR: Packet %s comes from %s, which is no link node!",
                               name.c_str(), origin_text(*header).c_str()));
  if (!packet_password_passes(run.cfg, *header))
    return reject(run, state, file, directory, name,
                  util::format("ERROR: Packet %s from %s has a wrong packet password", name.c_str(),
                               sender_text(run.cfg, *header).c_str()));
  state.packet_origin = packet_origin_address(*header);
  if (state.forwarder != nullptr) state.forwarder->packet_sender(*state.packet_origin);
  // Every hop this packet's netmail needs is held before its first message
  // is tossed, or the packet waits whole for the next run; the flags are
  // given back once the packet is gone.
  struct HopsHeld {
    netmail::NetmailRouter* router;
    ~HopsHeld() {
      if (router != nullptr) router->release();
    }
  } hops_held{state.router != nullptr && state.router->active() ? state.router : nullptr};
  if (hops_held.router != nullptr && !hold_packet_hops(run, state, path, name)) {
    file.close();
    return kPacketWaits;
  }

  for (bool more = true; more;) {
    MessageFaults faults;
    switch (read_packed_message(in, state.message, mode, run.cfg.origin.zone, state.key, &faults)) {
      case MessageRead::kMessage:
        report_cut_field(run, state, name, faults);
        toss_message(run, state, mode, name);
        if (faults.sync_lost)
          return reject(run, state, file, directory, name,
                        "ERROR: Out of synchronisation in packet " + name);
        report_passed_over(run, state, name, faults);
        break;
      case MessageRead::kEnd:
        more = false;
        break;
      case MessageRead::kEndOfFile:
        end_counter_line(run, state);
        frame::report_error(
            run.out, util::format("ERROR: Packet %s ends without its terminator", name.c_str()));
        more = false;
        break;
      case MessageRead::kOutOfSync:
        return reject(run, state, file, directory, name,
                      "ERROR: Out of synchronisation in packet " + name);
      case MessageRead::kTruncated:
        return reject(
            run, state, file, directory, name,
            util::format("ERROR: Packet %s ends in the middle of a message", name.c_str()));
    }
  }
  const PacketEnd end = packet_end(file, directory, name, false);
  file.close();
  make_durable(run, state, end);
  frame::log_new_line(run.out);
  frame::log_write(run.out, "Packet   : " + name);
  ++run.totals.packets;
  return 0;
}

}  // namespace marlvex::import
