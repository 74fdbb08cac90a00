/*
 * Turns the runtime's event stream into blocking calls. Command stamps the object's id on an event
 * and hands it to synchronousEvent, which writes it inside synchronousFunc; that registers a
 * listener, sends, and sleeps until the done event or the end of the context. WriteOnly sends
 * without waiting.
 */
#include "bridge/object.h"

#include <fmt/format.h>

#include <mutex>

namespace bridge {

Object::Object(const pos::Context& parent, Dispatcher* d, Identifier* i, std::shared_ptr<Writer> w,
               std::string id)
    : Object(pos::WithCancel(parent), d, i, std::move(w), std::move(id)) {}

Object::Object(std::pair<pos::Context, pos::Context::CancelFunc> c, Dispatcher* d, Identifier* i,
               std::shared_ptr<Writer> w, std::string id)
    : ctx_(std::move(c.first)),
      cancel_(std::move(c.second)),
      d_(d),
      i_(i),
      w_(std::move(w)),
      id_(std::move(id)) {}

pos::Result<Event> Object::Command(Event e, const std::string& done) {
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  e.targetID = id_;
  return synchronousEvent(ctx_, *this, w_.get(), e, done);
}

pos::Status Object::WriteOnly(Event e) {
  if (auto err = ctx_.Err()) return pos::Fail(*err);
  e.targetID = id_;
  if (!w_) return pos::Fail(ErrNotConnected);
  return w_->write(e);
}

pos::Result<Event> synchronousFunc(const pos::Context& parent, Listenable& l,
                                   const std::function<pos::Status()>& fn,
                                   const std::string& done) {
  auto [c, cancel] = pos::WithCancel(parent);
  struct Result {
    std::mutex mu;
    Event ev;
  };
  auto res = std::make_shared<Result>();
  // Registered before fn runs, so a quick answer is not missed. The shared res lets the listener
  // outlive this call when the context ends first.
  l.On(done, [c, cancel, res](Event e) {
    // Stored before cancel wakes the waiter; once the context has ended, a later event cannot
    // replace the result.
    if (!c.Done()) {
      std::lock_guard lk(res->mu);
      res->ev = std::move(e);
    }
    cancel();
    return true;
  });
  if (fn) {
    if (auto st = fn(); !st) {
      cancel();
      std::lock_guard lk(res->mu);
      return pos::Fail(st.error());
    }
  }
  // If the parent context ended first, the returned event is still empty and no error is given.
  c.Wait();
  cancel();
  std::lock_guard lk(res->mu);
  return res->ev;
}

pos::Result<Event> synchronousEvent(const pos::Context& ctx, Listenable& l, Writer* w,
                                    const Event& cmd, const std::string& done) {
  return synchronousFunc(
      ctx, l,
      [&]() -> pos::Status {
        pos::Status st = w ? w->write(cmd) : pos::Status(pos::Fail(ErrNotConnected));
        if (!st)
          return pos::Fail(pos::Wrap(fmt::format("writing {} event failed", cmd.name), st.error()));
        return {};
      },
      done);
}

}  // namespace bridge
