/*
 * Turns core errors into validation issues and gives each issue and warning its debug text. Each
 * debug_string visits the case variant through Overloaded, one lambda per case, so the text is the
 * case's name followed by its payload when it has one.
 */
#include "core/validate/issues.hpp"

#include "core/overloaded.hpp"
#include "core/quoted_form.hpp"

namespace morvik::core::validate {

// Any core error becomes InvalidStructure, keeping only its message as the text.
ValidationIssue to_issue(CoreError error) { return ValidationIssue::InvalidStructure{error.message()}; }

std::string debug_string(const ValidationIssue& issue) {
  using I = ValidationIssue;
  // Only a structure message is quoted; keys and hashes take core's own debug forms, and cases
  // without fields print their bare name.
  return std::visit(
      Overloaded{
          [](const I::InvalidStructure& c) { return "InvalidStructure(" + quoted_form(c.message) + ")"; },
          [](const I::InvalidSignature& c) { return "InvalidSignature(" + core::debug_string(c.key) + ")"; },
          [](const I::UnknownSignerKey& c) { return "UnknownSignerKey(" + core::debug_string(c.key_hash) + ")"; },
          [](const I::RootNotTrusted&) { return std::string("RootNotTrusted"); },
          [](const I::AmbiguousRoot&) { return std::string("AmbiguousRoot"); },
          [](const I::AuthorityDidNotConverge&) { return std::string("AuthorityDidNotConverge"); },
          [](const I::DeletionWorkLimitExceeded&) { return std::string("DeletionWorkLimitExceeded"); },
          [](const I::MatchingWorkLimitExceeded&) { return std::string("MatchingWorkLimitExceeded"); },
          [](const I::FormatVersionRegression& c) {
            // Both counters print as plain decimal through std::to_string.
            return "FormatVersionRegression { remembered: " + std::to_string(c.remembered) +
                   ", current: " + std::to_string(c.current) + " }";
          },
      },
      issue.value);
}

std::string debug_string(const ValidationWarning& warning) {
  using W = ValidationWarning;
  return std::visit(Overloaded{
                        [](const W::UnknownRecordsIgnored& c) {
                          // The count is of records whose body is of no known kind.
                          return "UnknownRecordsIgnored(" + std::to_string(c.count) + ")";
                        },
                        [](const W::AmbiguousSignerKey& c) {
                          return "AmbiguousSignerKey(" + core::debug_string(c.key_hash) + ")";
                        },
                    },
                    warning.value);
}

}  // namespace morvik::core::validate
