// The common part of every bridge object, and the synchronous command: write a command and wait
// for its done event on the same target.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridge/dispatcher.h"
#include "bridge/link.h"
#include "pkg/base/context.h"

namespace bridge {

// Anything that listeners can be registered on.
class Listenable {
 public:
  virtual ~Listenable() = default;
  virtual void On(const std::string& name, Listener l) = 0;
};

// Object base: an id, a context derived from the owner's (ended by `cancel`), and the engine's
// dispatcher, identifier and writer at the time the object was made. The dispatcher and the
// identifier belong to the engine, which outlives its objects' use.
class Object : public Listenable {
 public:
  Object(const pos::Context& parent, Dispatcher* d, Identifier* i, std::shared_ptr<Writer> w,
         std::string id);

  void On(const std::string& name, Listener l) override {
    d_->addListener(id_, name, std::move(l));
  }
  const std::string& GetID() const { return id_; }
  const pos::Context& Ctx() const { return ctx_; }
  void Cancel() const { cancel_(); }

 protected:
  Object(std::pair<pos::Context, pos::Context::CancelFunc> c, Dispatcher* d, Identifier* i,
         std::shared_ptr<Writer> w, std::string id);
  // The context's error when it has ended (nothing is written then), else the write-and-wait of
  // the command `e` (its targetID set to this object's id) for the done event `done`.
  pos::Result<Event> Command(Event e, const std::string& done);
  // Writes `e` (targetID set to the id) without waiting; the writer's error.
  pos::Status WriteOnly(Event e);

  pos::Context ctx_;
  pos::Context::CancelFunc cancel_;
  Dispatcher* d_;
  Identifier* i_;
  std::shared_ptr<Writer> w_;
  std::string id_;
};

// Registers a one-shot listener for `done` on `l`, runs `fn` (when given) and waits until the
// done event came or `parent` ended. A failing `fn` returns its error at once. When `parent`
// ended first the result is an empty event and no error. There is no time limit.
pos::Result<Event> synchronousFunc(const pos::Context& parent, Listenable& l,
                                   const std::function<pos::Status()>& fn, const std::string& done);
// synchronousFunc whose function writes `cmd` through `w`; a failed write reads
// "writing <command> event failed: <cause>".
pos::Result<Event> synchronousEvent(const pos::Context& ctx, Listenable& l, Writer* w,
                                    const Event& cmd, const std::string& done);

}  // namespace bridge
