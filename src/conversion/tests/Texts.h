/*
 * Fixed strings, declared inline so that the test files including this header share one object of
 * each; nothing here is computed.
 */
#pragma once

// The texts the utility shows, as they are to read, written once for every test that checks
// them.

#include <string>

namespace fixtures {

inline const std::string InProcessText = "Conversion in Process....";
inline const std::string CompletionText = "Your new Pellamor.ntr file has been created!";
inline const std::string MissingSourceTitle = "Cannot Find Required File";
// Adjacent literals join with no break between them, so the blank closing each piece is what
// separates its words from the next.
inline const std::string MissingSourceText =
    "Cannot find the Pellamor.gvl file. The Pellamor_GVL2NTR.exe program must be run in the "
    "same directory (folder) that contains the Pellamor.gvl file. Please copy the Pellamor.gvl "
    "file to this directory (folder) and restart this utility.";
// The double blanks and the two CR LF pairs before the last sentence are part of the text.
inline const std::string IntroductionText =
    "This Utility will convert your existing Pellamor.gvl ingredient database file to the new "
    "Pellamor.ntr format.  All of the nutrition values you have added/edited will be UNCHANGED.  "
    "When completed, this utility will have transfered the contents of your Pellamor.gvl file to "
    "the new Pellamor.ntr file.\r\n\r\nClick OK to start the conversion, or Cancel to quit.";

}  // namespace fixtures
