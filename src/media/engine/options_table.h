// The option table of the engine's option language: every name ParseOption knows, with its
// handler. Names not in the table go to the library options (SetDefaultOption).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "media/engine/engine.h"

// One call of a handler: the engine, its option state, the option's name and value, and what a
// handler may change of the engine beyond its option state.
struct TOptionCall {
  TCustomFFmpeg& engine;
  TEngineOptions& o;
  const std::string& name;
  const std::string& value;
  // The expected output duration ("t").
  std::atomic<int64_t>& total_output_duration;
  // A stream of a kind on the last output ("newvideo", "newaudio", "newsubtitle").
  const std::function<void(TMediaKind)>& new_output_stream;

  void SetTotalOutputDuration(int64_t ADuration) { total_output_duration = ADuration; }
  void NewOutputStream(TMediaKind AKind) { new_output_stream(AKind); }
  // Information line "Do nothing: option - <name>".
  void LogNoOp() const;
};

struct TOptionDef {
  const char* Name;
  void (*Handler)(TOptionCall& ACall);
};

// The table, each name once.
std::span<const TOptionDef> OptionTable();
// The entry of AName (compared exactly), or nullptr.
const TOptionDef* FindOption(std::string_view AName);
