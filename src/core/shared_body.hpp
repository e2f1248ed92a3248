#pragma once

// A validated state holds every live user, group, membership, grant, handle
// and entry point of a vault, and an authority every keyspace granted: each
// shares its body with the envelope it was verified in, which the state
// holds anyway, rather than holding a copy.

#include <memory>
#include <utility>

#include "core/records.hpp"

namespace morvik::core {

template <class Body>
class SharedBody {
 public:
  // A body of its own: the root user, which no record holds, and states
  // assembled by hand.
  SharedBody(Body body) : body_(std::make_shared<const Body>(std::move(body))) {}
  // `body`, which lies in `envelope` and lives as long as it.
  SharedBody(const std::shared_ptr<const VaultRecordV1>& envelope, const Body& body) : body_(envelope, &body) {}
  // `body`, a part of `whole`, held by what holds it.
  template <class Whole>
  SharedBody(const SharedBody<Whole>& whole, const Body& body) : body_(whole.body_, &body) {}

  const Body& operator*() const noexcept { return *body_; }
  const Body* operator->() const noexcept { return body_.get(); }

  friend bool operator==(const SharedBody& a, const SharedBody& b) { return *a == *b; }
  friend auto operator<=>(const SharedBody& a, const SharedBody& b) { return *a <=> *b; }

 private:
  template <class>
  friend class SharedBody;

  std::shared_ptr<const Body> body_;
};

}  // namespace morvik::core
