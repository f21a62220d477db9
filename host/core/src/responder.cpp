/*
 * Passes the first answer of a page call to the delivery function and drops the rest. Copies of a
 * responder share one state, so the rule holds across all of them.
 */
#include <pelmo/host/responder.h>

namespace pelmo::host {

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

void Responder::answer(Reply reply) const {
  if (!state_) return;
  // exchange returns the old flag, so when two threads answer at once only one sees false and
  // delivers.
  if (state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(reply));
}

void Responder::resolve(Json value) const { answer(Reply{true, std::move(value)}); }
void Responder::resolveBytes(Bytes bytes) const { answer(Reply{true, std::move(bytes)}); }
void Responder::reject(Json value) const { answer(Reply{false, std::move(value)}); }
bool Responder::answered() const { return state_ && state_->answered.load(); }

}  // namespace pelmo::host
