/*
 * Writes the command summary to the console from a fixed table of strings, either returning to the
 * caller afterwards or ending the program with exit code 1.
 */
#include "areas/usage.h"

namespace marlvex::areas {

void write_usage(frame::Run& run) {
  static constexpr const char* kLines[] = {
      "Usage:  MARLVEX [?] [command] [area name] [number] STRIP RESET FORCE DOOR\n\n",
      "\t?       = Displays a command summary (this screen)\n",
      "\tSET     = Sets last read pointer(s) to [number] in [area name]\n",
      "\t\t  Replace [area name] with ALL to set all areas\n",
      "\t\t  Replace [number] with TOP to set pointer(s) to top\n",
      "\tLIST    = List status of [area name]\n",
      "\t\t  Replace [area name] with ALL to list all areas\n",
      "\tSTAT    = Cummulative import/export statistic for all areas\n",
      "\t\t  Use RESET to reset statistic to 0\n",
      "\tEXPORT  = Exports mesagges from PCBoard conferences to FidoNet packet\n",
      "\tIMPORT  = Imports mesagges from FidoNet packets to PCBoard conferences\n",
      "\tTOSS    = Single pass EXPORT/IMPORT\n",
      "\tSTRIP   = Strips characters if equal to, or higher than CHR(128)\n",
      "\tFORCE   = Forces export of messages with '* Origin:' lines\n",
      "\tDOOR    = Used when you run Marlvex as a PCBoard door\n",
      "\n\tFor more information, consult the Users Manual, MARLVEX.DOC\n",
  };
  // Each entry carries its own line feed and indentation, since the loop passes it on unchanged;
  // an entry added without a line feed would run into the next one.
  for (const char* line : kLines) run.out.console.write(line);
}

void print_usage(frame::Run& run) {
  write_usage(run);
  // The header declares this function [[noreturn]], so this call must not come back.
  frame::end_program(run.out, 1);
}

}  // namespace marlvex::areas
