// The exit statuses of the program: each failure has its own, so that a
// calling script can tell them apart. A POSIX parent sees a status modulo
// 256 (1000 arrives as 232); the values stay distinct there too.
//
// Some situations share a value, as they always have (100, 500, 1000); they
// keep a name each so that a call site says which one it means.
#pragma once

namespace vornik {

enum ExitStatus : int {
  kExitSuccess = 0,                    // also -q after the listing, --version
  kExitMatchedWithOpenFailure = 2,     // something matched and some file failed to open
  kExitPatternSource = 3,              // a pattern source cannot be opened or read
  kExitIncomplete = 4,                 // some output could not be written or input read
  kExitNoPatterns = 100,               // no pattern and no compiled expression file
  kExitNoFileBuffer = 100,             // the file buffer cannot be allocated
  kExitNoTerminatorSet = 200,          // the record terminator set yields nothing
  kExitBadCompiledTerminators = 201,   // compiled file damaged in its terminator section
  kExitBadCompiledPatterns = 202,      // compiled file damaged in its pattern section
  kExitNoSearchSet = 300,              // the search pattern set yields nothing
  kExitNoArguments = 400,              // nothing besides the program name
  kExitNoMemory = 500,                 // memory exhausted
  kExitUnknownColourTarget = 500,      // a -D item names no colour target
  kExitUnknownColourLetter = 600,      // a -D item holds a letter that is no colour
  kExitHelp = 700,                     // -? (page shown or not)
  kExitCannotMix = 800,                // compiled file after an ASCII pattern file
  kExitIllegalOption = 900,            // unknown option letter, or a value missing
  kExitMissingArgument = 1000,         // no argument left after the options
  kExitUnbalancedPattern = 1000,       // unbalanced parentheses, malformed expression
  kExitBadNumber = 1100,               // -m without a number; #n with both numbers 0
};

}  // namespace vornik
