#pragma once

// The main loop's in-place autosave: the open project written over its own
// file ("path") once per period.

namespace corvane {

class Engine;

namespace loop {

// Seconds between in-place autosaves for the "autosave.period" text in
// minutes: at least 30, also for a text that is no number.
double autosavePeriodSeconds(const char* minutesText);

// One check of the in-place autosave, as the loop runs it every turn.
// Answers true when the project file was written this turn.
bool runInPlaceAutosave(Engine& e);

}  // namespace loop
}  // namespace corvane
