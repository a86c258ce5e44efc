/*
 * Checks the update record through three tables: the exact JSON text of a snapshot, the
 * transitions of `Machine`, and the reading of a check's result by `outcome_of`. The transition
 * test drives a new machine into the starting state through its public operations, fires one event
 * and compares the whole resulting state. That walk fixes which starting states the table may use,
 * as `Machine` offers no way to set its state directly.
 */
#include "desktop-os/update_state.hpp"

#include <gtest/gtest.h>

namespace tessary::desktop_os::updates {
namespace {

// Shared by the tables and by the walk in `at`, so a transition case that starts in downloading,
// ready or installing must carry this very offer.
const Offer kOffer{"0.2.0", true, "fixes"};

std::string snapshot_text(const UpdateState& state, std::optional<std::uint64_t> checked = std::nullopt) {
  // `dump()` without an indent gives compact text with no white space, which the expected strings
  // rely on.
  return UpdateSnapshot{"stable", "0.1.7", checked, state}.json().dump();
}

TEST(UpdateSnapshot, BytesOfEveryState) {
  // The part that doesn't vary between cases. Comparing text instead of parsed JSON also pins the
  // order of the keys, which a comparison of values could miss.
  const std::string head = R"({"enabled":true,"disabledReason":null,"channel":"stable","current":"0.1.7",)";
  struct Case {
    UpdateState state;
    std::optional<std::uint64_t> checked;
    std::string rest;
  };
  // A check time of 0 must appear as 0, not null, because only an empty optional means that no
  // check has happened. The two downloading cases do the same for the total, and the second also
  // shows absent notes as null.
  const Case cases[] = {
      {Idle{}, std::nullopt, R"("checkedAt":null,"state":"idle"})"},
      {Checking{}, 0, R"("checkedAt":0,"state":"checking"})"},
      {UpToDate{}, 1700000000123, R"("checkedAt":1700000000123,"state":"up_to_date","reason":null})"},
      {UpToDate{"no-release"}, 5, R"("checkedAt":5,"state":"up_to_date","reason":"no-release"})"},
      {Downloading{kOffer, 10, std::nullopt}, 5,
       R"("checkedAt":5,"state":"downloading","version":"0.2.0","security":true,"notes":"fixes","received":10,"total":null})"},
      {Downloading{{"0.2.0", false, std::nullopt}, 10, 20}, 5,
       R"("checkedAt":5,"state":"downloading","version":"0.2.0","security":false,"notes":null,"received":10,"total":20})"},
      {Ready{kOffer}, 5, R"("checkedAt":5,"state":"ready","version":"0.2.0","security":true,"notes":"fixes"})"},
      {Installing{kOffer}, 5, R"("checkedAt":5,"state":"installing","version":"0.2.0","security":true,"notes":"fixes"})"},
      {Failed{"download", "bad signature"}, 5,
       R"("checkedAt":5,"state":"failed","stage":"download","error":"bad signature"})"},
  };
  for (const auto& c : cases) {
    // Names the state in a failure message, since the cases carry no name of their own.
    SCOPED_TRACE(std::string(tag(c.state)));
    EXPECT_EQ(snapshot_text(c.state, c.checked), head + c.rest);
  }
}

TEST(UpdateMachine, Transitions) {
  const CheckOutcome available{CheckOutcome::Available{kOffer}};
  const CheckOutcome up_to_date{CheckOutcome::UpToDate{"platform-missing"}};
  const CheckOutcome failed{CheckOutcome::Failed{"feed down"}};
  struct Case {
    const char* name;
    UpdateState from;
    // Holds the call together with the expectation on its return value; the state afterwards is
    // compared separately against `to`.
    std::function<void(Machine&)> event;
    UpdateState to;
  };
  // The branch is picked at compile time from the type of the wanted state, and only some of that
  // state's fields can be reproduced. The caller compares the result with the wanted state to
  // catch the rest.
  auto at = [](UpdateState state) {
    Machine m;
    // Walk the machine into `state` through its own transitions.
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          // A new machine is already idle, so nothing needs to be called.
          if constexpr (std::is_same_v<S, Idle>) {
          } else if constexpr (std::is_same_v<S, Checking>) {
            m.start_check();
          } else if constexpr (std::is_same_v<S, UpToDate>) {
            m.start_check();
            m.check_finished({CheckOutcome::UpToDate{s.reason}});
          } else if constexpr (std::is_same_v<S, Failed>) {
            m.start_check();
            // Only the error text is carried over, and the stage comes out as "check". A case
            // starting from a failed download or install would not get past the comparison of the
            // starting state.
            m.check_finished({CheckOutcome::Failed{s.error}});
          } else {
            // Downloading, ready and installing share this path, each going one step further than
            // the one before.
            m.start_check();
            m.check_finished({CheckOutcome::Available{kOffer}});
            // The empty braces make a `Result<void>` that holds success, so the machine becomes
            // ready.
            if constexpr (!std::is_same_v<S, Downloading>) m.download_finished({});
            // The version is discarded because only the move to installing matters here.
            if constexpr (std::is_same_v<S, Installing>) (void)m.begin_install();
          }
        },
        state);
    return m;
  };
  // Exactly what the walk yields for downloading: no bytes received and no size known. A starting
  // state with other numbers could not be reached by `at`.
  const Downloading fresh{kOffer, 0, std::nullopt};
  // Refused events appear with equal `from` and `to`, proving that the state is untouched as well
  // as the call refused. In the progress case, `fresh` with 0 bytes and no total becomes 7 of 9
  // after `progress(7, 9)`; without a size the total stays empty.
  const Case cases[] = {
      {"idle: check starts", Idle{}, [](Machine& m) { EXPECT_TRUE(m.start_check()); }, Checking{}},
      {"up to date: check starts", UpToDate{}, [](Machine& m) { EXPECT_TRUE(m.start_check()); }, Checking{}},
      {"failed: check starts", Failed{"check", "x"}, [](Machine& m) { EXPECT_TRUE(m.start_check()); }, Checking{}},
      {"checking: no second check", Checking{}, [](Machine& m) { EXPECT_FALSE(m.start_check()); }, Checking{}},
      {"downloading: no check", fresh, [](Machine& m) { EXPECT_FALSE(m.start_check()); }, fresh},
      {"ready: no check", Ready{kOffer}, [](Machine& m) { EXPECT_FALSE(m.start_check()); }, Ready{kOffer}},
      {"checking: up to date", Checking{}, [&](Machine& m) { EXPECT_FALSE(m.check_finished(up_to_date)); },
       UpToDate{"platform-missing"}},
      {"checking: available", Checking{}, [&](Machine& m) { EXPECT_TRUE(m.check_finished(available)); }, fresh},
      {"checking: failed", Checking{}, [&](Machine& m) { EXPECT_FALSE(m.check_finished(failed)); },
       Failed{"check", "feed down"}},
      {"downloading: a check result is dropped", fresh, [&](Machine& m) { EXPECT_FALSE(m.check_finished(available)); },
       fresh},
      {"downloading: progress", fresh, [](Machine& m) { m.progress(7, 9); }, Downloading{kOffer, 7, 9}},
      {"downloading: progress without a size", fresh, [](Machine& m) { m.progress(7, std::nullopt); },
       Downloading{kOffer, 7, std::nullopt}},
      {"downloading: done", fresh, [](Machine& m) { m.download_finished({}); }, Ready{kOffer}},
      {"downloading: failed", fresh, [](Machine& m) { m.download_finished(std::unexpected("bad")); },
       Failed{"download", "bad"}},
      {"idle: a download result is dropped", Idle{}, [](Machine& m) { m.download_finished({}); }, Idle{}},
      {"ready: restart", Ready{kOffer}, [](Machine& m) { EXPECT_EQ(m.begin_install().value(), "0.2.0"); },
       Installing{kOffer}},
      {"installing: second restart refused", Installing{kOffer},
       [](Machine& m) { EXPECT_EQ(m.begin_install().error(), "no Tessary update is ready"); }, Installing{kOffer}},
      {"up to date: restart refused", UpToDate{},
       [](Machine& m) { EXPECT_EQ(m.begin_install().error(), "no Tessary update is ready"); }, UpToDate{}},
      {"installing: cancelled", Installing{kOffer}, [](Machine& m) { m.install_cancelled(); }, Ready{kOffer}},
      {"installing: failed", Installing{kOffer}, [](Machine& m) { m.install_failed("disk full"); },
       Failed{"install", "disk full"}},
      {"ready: cancel does nothing", Ready{kOffer}, [](Machine& m) { m.install_cancelled(); }, Ready{kOffer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own machine, so no event leaks into the next one.
    Machine m = at(c.from);
    // An assertion that ends the test, because the event's result would mean nothing from a wrong
    // starting state.
    ASSERT_EQ(m.state(), c.from);
    c.event(m);
    EXPECT_EQ(m.state(), c.to);
  }
}

TEST(UpdateOutcome, OfWhatTheCheckGave) {
  using Checked = base::Result<std::optional<FoundRelease>, CheckError>;
  // Notes and document are passed separately because `outcome_of` takes the notes from the
  // release's field and looks in the document only for the security flag.
  auto release = [](std::optional<std::string> notes, nlohmann::json document) {
    return Checked(FoundRelease{"0.2.0", std::move(notes), std::move(document)});
  };
  struct Case {
    const char* name;
    Checked checked;
    std::string expected;  // the outcome in a short form
  };
  // Flattens the outcome into one line so that a mismatch is readable. A missing reason shows as
  // "-" and missing notes as "null"; the brackets make kept white space visible, as in "[ n ]" for
  // the notes " n ".
  auto show = [](const CheckOutcome& o) -> std::string {
    if (auto* u = std::get_if<CheckOutcome::UpToDate>(&o.value)) return "up-to-date " + u->reason.value_or("-");
    if (auto* f = std::get_if<CheckOutcome::Failed>(&o.value)) return "failed " + f->error;
    const auto& a = std::get<CheckOutcome::Available>(o.value).offer;
    return "available " + a.version + (a.security ? " security" : "") + " [" + a.notes.value_or("null") + "]";
  };
  // The text "x" given with the first two error kinds must not show up in the expected outcome,
  // whereas "timed out" must. The last case uses an array as the document, which has to count as
  // not a security release instead of failing.
  const Case cases[] = {
      {"nothing newer", Checked(std::nullopt), "up-to-date -"},
      {"no document", std::unexpected(CheckError{CheckErrorKind::no_release_document, "x"}), "up-to-date no-release"},
      {"no platform", std::unexpected(CheckError{CheckErrorKind::platform_missing, "x"}), "up-to-date platform-missing"},
      {"other", std::unexpected(CheckError{CheckErrorKind::other, "timed out"}), "failed timed out"},
      {"security true", release(" n ", {{"security", true}}), "available 0.2.0 security [ n ]"},
      {"security \"true\"", release("n", {{"security", "true"}}), "available 0.2.0 [n]"},
      {"security 1", release("n", {{"security", 1}}), "available 0.2.0 [n]"},
      {"no security", release("n", nlohmann::json::object()), "available 0.2.0 [n]"},
      {"notes of white space", release(" \n\t ", nlohmann::json::object()), "available 0.2.0 [null]"},
      {"no notes", release(std::nullopt, nlohmann::json::array()), "available 0.2.0 [null]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(outcome_of(c.checked)), c.expected);
  }
}

}  // namespace
}  // namespace tessary::desktop_os::updates
