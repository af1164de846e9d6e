/*
 * Builds words, names, subjects and message bodies from fixed tables, with every choice drawn from
 * the caller's Random. Subjects and bodies both take their words from random_word. No state is
 * kept here between calls, so adding or dropping a single draw shifts everything generated later
 * from the same Random.
 */
#include "random.h"

#include <iterator>

namespace marlvex::bench {

namespace {

constexpr std::string_view kWords[] = {
    "the",      "a",        "and",       "to",        "of",       "is",       "in",
    "it",       "that",     "you",       "for",       "on",       "with",     "was",
    "this",     "have",     "but",       "not",       "are",      "be",       "at",
    "or",       "my",       "modem",     "node",      "point",    "echo",     "mail",
    "packet",   "board",    "sysop",     "caller",    "upload",   "download", "file",
    "archive",  "nodelist", "hub",       "zone",      "net",      "message",  "reply",
    "thread",   "question", "answer",    "problem",   "working",  "again",    "yesterday",
    "tomorrow", "really",   "probably",  "something", "anything", "nothing",  "because",
    "about",    "would",    "could",     "should",    "think",    "know",     "see",
    "use",      "running",  "version",   "setup",     "config",   "crashed",  "fixed",
    "baud",     "connect",  "errors",    "transfer",  "protocol", "zmodem",   "doors",
    "games",    "weekend",  "computer",  "keyboard",  "printer",  "memory",   "disk",
    "megabyte", "software", "hardware",  "interface", "terminal", "cheers",   "thanks",
    "regards",  "indeed",   "certainly", "perhaps",   "anyway",   "however"};

constexpr std::string_view kFirstNames[] = {"Anna",  "Bernd", "Carla", "Dieter", "Erik",  "Frank",
                                            "Greta", "Hans",  "Inga",  "Johan",  "Karin", "Lars",
                                            "Maria", "Nils",  "Olaf",  "Petra"};
constexpr std::string_view kLastNames[] = {
    "Berg",     "Schmidt", "Jansen",  "Novak",  "Larsson", "Meier", "Hoffmann", "Kowalski",
    "Svensson", "Weber",   "Fischer", "Dubois", "Rossi",   "Olsen", "Keller",   "Wagner"};

}  // namespace

std::string_view random_word(Random& r) {
  return kWords[static_cast<std::size_t>(r.between(0, std::size(kWords) - 1))];
}

std::string random_name(Random& r) {
  // The bound 15 is written out, so both name tables need at least 16 entries, and any beyond that
  // would not be drawn.
  return std::string(kFirstNames[static_cast<std::size_t>(r.between(0, 15))]) + " " +
         std::string(kLastNames[static_cast<std::size_t>(r.between(0, 15))]);
}

std::string random_subject(Random& r, std::size_t limit) {
  std::string s = r.chance(30) ? "Re: " : "";
  int words = r.between(2, 6);
  for (int i = 0; i < words; ++i) {
    std::string_view w = random_word(r);
    // The 1 reserves room for a space even when none is added. With limit 10, "modem" plus "node"
    // gives 5 + 4 + 1 = 10 and still fits; the first word too long ends the subject.
    if (s.size() + w.size() + 1 > limit) break;
    if (!s.empty() && s.back() != ' ') s += ' ';
    s += w;
  }
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::string random_body(Random& r, std::size_t bytes, char line_end) {
  std::string body;
  std::string line;
  bool quote = false;
  // Only finished lines count towards the size, so the body usually overshoots `bytes`; a caller
  // needing an exact length must cut it.
  while (body.size() < bytes) {
    if (line.empty()) {
      quote = r.chance(20);
      if (quote) line = " JD> ";
    }
    std::string_view w = random_word(r);
    // A word that does not fit is dropped, not carried over. At 66 characters "modem" makes 72 and
    // stays, while "packet" makes 73 and closes the line.
    if (line.size() + w.size() + 1 > 72) {
      body += line;
      body += line_end;
      line.clear();
      if (r.chance(12)) body += line_end;  // a paragraph ends
      continue;
    }
    if (!line.empty() && line.back() != ' ') line += ' ';
    line += w;
    // Quoted lines skip both punctuation draws.
    if (!quote && r.chance(8)) line += r.chance(50) ? "." : ",";
  }
  if (!line.empty()) {
    body += line;
    body += line_end;
  }
  return body;
}

}  // namespace marlvex::bench
