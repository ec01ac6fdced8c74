#pragma once

// What every front end's tests expect of the window's endings: what it shows on the way out,
// as its tests' windows write it to stderr ("status[...]" for each status text, "box[title|
// text|icon]" for each message box), and the target that an ending leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "Texts.h"

namespace window_endings {

using fixtures::Bytes;

inline const std::string InProcess = "status[" + fixtures::InProcessText + "]";
inline const std::string Completed =
    "box[Pellamor_convert|" + fixtures::CompletionText + "|no icon]";
inline const std::string MissingSourceBox =
    "box[" + fixtures::MissingSourceTitle + "|" + fixtures::MissingSourceText + "|critical]";

// Whether `target` is made of whole records, each the conversion of the matching source record.
inline testing::AssertionResult WholeConvertedRecords(const Bytes& source, const Bytes& target) {
    if (target.size() % 84 != 0) return testing::AssertionFailure() << "torn: " << target.size();
    if (target != fixtures::ReferenceTarget(source, target.size() / 84)) {
        return testing::AssertionFailure() << "records differ from the reference conversion";
    }
    return testing::AssertionSuccess();
}

// What the window wrote to stderr contains these lines, in this order.
inline testing::Matcher<const std::string&> Shows(std::vector<std::string> lines) {
    return testing::Truly([lines](const std::string& err) {
        std::size_t at = 0;
        for (const std::string& line : lines) {
            at = err.find(line + "\n", at);
            if (at == std::string::npos) return false;
            at += line.size();
        }
        return true;
    });
}

inline testing::Matcher<const std::string&> ShowsOnce(const std::string& line) {
    return testing::Truly([line](const std::string& err) {
        const auto first = err.find(line);
        return first != std::string::npos && err.find(line, first + 1) == std::string::npos;
    });
}

// A run that fails: with or without a source, with or without a folder in the target's place.
struct FailureCase {
    const char* name;
    bool source;
    bool targetIsFolder;
    std::string box;
};

inline void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Something the user does while a long run goes on, once the target has received records.
enum class MidRunAction { ClickCancel, CloseBox, ClickOkAgain };

struct MidRunCase {
    const char* name;
    MidRunAction action;
    bool runCompletes;
};

inline void PrintTo(const MidRunCase& c, std::ostream* os) { *os << c.name; }

inline const MidRunCase MidRunCases[] = {
    {"CancelEndsAtOnce", MidRunAction::ClickCancel, false},
    {"CloseBoxEndsAtOnce", MidRunAction::CloseBox, false},
    {"SecondOkIsIgnored", MidRunAction::ClickOkAgain, true},
};

// More than one block of the file layer, so that records reach the target mid-run.
inline constexpr std::size_t MidRunRecords = 40'000;

// What the window shows when the action of `c` comes in the middle of a run: a second OK
// lets the one run complete; Cancel and the close box end it without a word.
inline testing::Matcher<const std::string&> ShowsMidRunEnding(const MidRunCase& c) {
    if (c.runCompletes) {
        return testing::AllOf(
            ShowsOnce(InProcess),
            Shows({InProcess, "acting mid-run",
                   "status[ " + std::to_string(MidRunRecords) + " Records Converted.]",
                   Completed}));
    }
    return testing::AllOf(Shows({InProcess, "acting mid-run"}),
                          testing::Not(testing::HasSubstr("Records Converted")),
                          testing::Not(testing::HasSubstr("box[")));
}

// The target that the ending of `c` leaves: whole, correct records, all of them or fewer.
inline void ExpectMidRunTarget(const MidRunCase& c, const Bytes& source, const Bytes& target) {
    EXPECT_TRUE(WholeConvertedRecords(source, target));
    if (c.runCompletes) {
        EXPECT_EQ(target.size(), 84 * MidRunRecords);
    } else {
        EXPECT_GT(target.size(), 0u);
        EXPECT_LT(target.size(), 84 * MidRunRecords);
    }
}

}  // namespace window_endings
