// Micro-benchmarks of the steps every imported or exported message goes
// through, on texts from the generated feed and bases: reading packed
// messages, the SEEN-BY/PATH cut and PATH check, the base-text conversion,
// the duplicate key and list, the MBF numbers, the export's text conversion
// and its SEEN-BY text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export/seen_by.h"
#include "export/text_convert.h"
#include "feed.h"
#include "frame/run.h"
#include "import/dupe_file.h"
#include "import/dupe_key.h"
#include "import/packet_reader.h"
#include "import/packet_stream.h"
#include "import/seen_by.h"
#include "msgbase/inbound_message.h"
#include "msgbase/mbf.h"
#include "msgbase/text_to_base.h"
#include "random.h"

namespace mb = marlvex::msgbase;
namespace mi = marlvex::import;
namespace mx = marlvex::export_;
namespace bench = marlvex::bench;

namespace {

constexpr int kFeedMessages = 1000;

// A packet of the generated feed, in memory.
const std::string& feed_packet() {
  static const std::string bytes = [] {
    std::string path = "/tmp/marlvex-micro-" + std::to_string(::getpid()) + ".pkt";
    bench::FeedOptions o;
    o.messages = kFeedMessages;
    bench::write_feed(path, o, nullptr);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::remove(path.c_str());
    return s.str();
  }();
  return bytes;
}

marlvex::util::Bytes as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The messages of the feed as the packet reader leaves them.
const std::vector<mb::InboundMessage>& feed_messages() {
  static const std::vector<mb::InboundMessage> messages = [] {
    std::vector<mb::InboundMessage> out;
    mi::PacketStream in(as_bytes(feed_packet()));
    mi::read_packet_header(in);
    mi::DupeKey key;
    mb::InboundMessage m;
    while (mi::read_packed_message(in, m, mi::TossMode::kImport, 2, key) ==
           mi::MessageRead::kMessage)
      out.push_back(m);
    return out;
  }();
  return messages;
}

marlvex::frame::Run& quiet_run() {
  static marlvex::frame::Run run = [] {
    marlvex::frame::Run r;
    r.out.console = marlvex::host::Console(false);
    r.out.no_bell = true;
    r.cfg.origin = {2, 280, 5, 0};
    return r;
  }();
  return run;
}

void BM_ReadPackedMessages(benchmark::State& state) {
  const std::string& bytes = feed_packet();
  mb::InboundMessage m;
  mi::DupeKey key;
  for (auto _ : state) {
    mi::PacketStream in(as_bytes(bytes));
    mi::read_packet_header(in);
    int n = 0;
    while (mi::read_packed_message(in, m, mi::TossMode::kImport, 2, key) ==
           mi::MessageRead::kMessage)
      ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kFeedMessages);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadPackedMessages)->Unit(benchmark::kMillisecond);

// The part of the tossing of one message before it is stored: the SEEN-BY
// and PATH cut, the PATH check, the conversion and the duplicate key.
void BM_TossSteps(benchmark::State& state) {
  const auto& messages = feed_messages();
  marlvex::frame::Run& run = quiet_run();
  mb::InboundMessage m;
  std::size_t i = 0;
  for (auto _ : state) {
    m = messages[i++ % messages.size()];
    mi::SeenByPathRefs refs;
    mi::cut_seen_by_path(m.text, m.text.size(), refs);
    benchmark::DoNotOptimize(mi::check_path(run.cfg.origin, m.text, refs));
    std::size_t n = mb::convert_text_to_base(run, m, false);
    mi::DupeKey key;
    key.add(std::span<const std::uint8_t>(m.text.data(), std::min(n, mi::kDupeTextBytes)));
    benchmark::DoNotOptimize(key.value());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TossSteps);

void BM_CopyMessage(benchmark::State& state) {
  const auto& messages = feed_messages();
  mb::InboundMessage m;
  std::size_t i = 0;
  for (auto _ : state) {
    m = messages[i++ % messages.size()];
    benchmark::DoNotOptimize(m.text.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyMessage);

void BM_CutSeenByPathAndCheck(benchmark::State& state) {
  const auto& messages = feed_messages();
  const marlvex::config::FtnAddress origin{2, 280, 5, 0};
  std::vector<std::uint8_t> text;
  std::size_t i = 0;
  for (auto _ : state) {
    text = messages[i++ % messages.size()].text;
    mi::SeenByPathRefs refs;
    mi::cut_seen_by_path(text, text.size(), refs);
    benchmark::DoNotOptimize(mi::check_path(origin, text, refs));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CutSeenByPathAndCheck);

void BM_ReadSeenByEntries(benchmark::State& state) {
  const auto& messages = feed_messages();
  std::vector<std::vector<std::uint8_t>> texts;
  std::vector<std::size_t> refs;
  for (std::size_t k = 0; k < 64 && k < messages.size(); ++k) {
    std::vector<std::uint8_t> t = messages[k].text;
    mi::SeenByPathRefs r;
    mi::cut_seen_by_path(t, t.size(), r);
    texts.push_back(t);
    refs.push_back(r.seen_by);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    std::size_t k = i++ % texts.size();
    benchmark::DoNotOptimize(mi::read_seen_by_entries(texts[k], refs[k]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadSeenByEntries);

// convert_text_to_base over a text of about 1.5 KB (the SEEN-BY already cut).
void BM_ConvertTextToBase(benchmark::State& state) {
  marlvex::frame::Run& run = quiet_run();
  mb::InboundMessage source = feed_messages()[0];
  mi::SeenByPathRefs refs;
  source.text.resize(mi::cut_seen_by_path(source.text, source.text.size(), refs));
  bench::Random r(7);
  while (source.text.size() < 1500) {
    std::string more = bench::random_body(r, 1500 - source.text.size(), '\r');
    source.text.insert(source.text.end(), more.begin(), more.end());
  }
  source.text.resize(1500);
  mb::InboundMessage m = source;
  for (auto _ : state) {
    m.text.assign(source.text.begin(), source.text.end());
    benchmark::DoNotOptimize(mb::convert_text_to_base(run, m, false));
  }
  state.SetBytesProcessed(state.iterations() * 1500);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertTextToBase);

// The duplicate key of one message: date, names, subject, MSGID and 10 text bytes.
void BM_DupeKey(benchmark::State& state) {
  const mb::InboundMessage& m = feed_messages()[0];
  const std::string msgid = "MSGID: 2:5020/123 1a2b3c4d";
  for (auto _ : state) {
    mi::DupeKey key;
    key.add(m.date);
    key.add(m.to);
    key.add(m.from);
    key.add(m.subject);
    key.add(msgid);
    key.add(std::span<const std::uint8_t>(m.text.data(), mi::kDupeTextBytes));
    benchmark::DoNotOptimize(key.value());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DupeKey);

// A new key against a full list of DUPE_CHECK slots: the whole list is
// searched, then moved one slot down.
void BM_CheckDuplicate(benchmark::State& state) {
  const auto slots = static_cast<std::size_t>(state.range(0));
  mi::DupeList list;
  mi::allocate_dupe_list(list, slots);
  bench::Random r(11);
  for (std::size_t i = 0; i < slots; ++i) list.keys[i] = static_cast<std::uint32_t>(r.next() | 1);
  std::uint32_t key = 2;
  for (auto _ : state) {
    key += 2;  // even keys: never among the odd ones in the list
    benchmark::DoNotOptimize(mi::check_duplicate(list, key));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckDuplicate)->Arg(200)->Arg(1000)->Arg(9999);

void BM_MbfToLong(benchmark::State& state) {
  std::vector<std::array<std::uint8_t, mb::kMbfSize>> numbers;
  for (std::int32_t v = 1; v <= 4096; ++v) numbers.push_back(mb::long_to_mbf(v * 37));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(mb::mbf_to_long(numbers[i++ & 4095]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MbfToLong);

void BM_LongToMbf(benchmark::State& state) {
  std::int32_t v = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mb::long_to_mbf(v));
    v = (v * 37 + 11) & 0xFFFFFF;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LongToMbf);

// The export's conversion of a 1.5 KB base text (0xE3 line ends) to packet text.
void BM_ExportConvertText(benchmark::State& state) {
  bench::Random r(5);
  std::string text = bench::random_body(r, 1500, '\xE3');
  text.resize(1500);
  std::vector<std::uint8_t> out(mx::converted_size(text.size()));
  for (auto _ : state) benchmark::DoNotOptimize(mx::convert_text(as_bytes(text), false, out));
  state.SetBytesProcessed(state.iterations() * 1500);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExportConvertText);

// The SEEN-BY text of an area: the three links and the system's address
// (once per area), and a list as long as a busy echo's.
void BM_BuildSeenByText(benchmark::State& state) {
  std::vector<mx::SeenByEntry> entries;
  bench::Random r(3);
  for (int i = 0; i < state.range(0); ++i)
    entries.push_back({static_cast<std::int16_t>(r.between(200, 5030)),
                       static_cast<std::int16_t>(r.between(1, 400))});
  for (auto _ : state) benchmark::DoNotOptimize(mx::build_seen_by_text(entries));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildSeenByText)->Arg(4)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
