#pragma once

#include <string>

namespace varno::doclayer {

// Set on a zone that a learned rule retyped, and carried on to the block made from it: the rule's id and the zone's
// type before.
struct LearnedMark {
  std::string rule;
  std::string was;
  friend bool operator==(const LearnedMark &, const LearnedMark &) = default;
};

} // namespace varno::doclayer
