#include <pelmo/host/print/printer_queues.h>

#include <cups/cups.h>

#include <algorithm>
#include <string>

namespace pelmo::host::print {
namespace {

// How long one wait of libcups lasts before it asks whether to go on.
constexpr double kWaitSlice = 0.25;
constexpr std::size_t kWriteChunk = 32 * 1024;

bool succeeded(ipp_status_t status) { return status <= IPP_STATUS_OK_CONFLICTING; }

// A connection of one conversation, whose every wait asks the conversation whether to go on.
class Connection {
 public:
  explicit Connection(Conversation& conversation) : conversation_(conversation) {
    const int limit = static_cast<int>(std::max<long long>(1, conversation.remaining().count()));
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, limit, nullptr);
    if (http_ == nullptr) {
      error_ = cupsLastErrorString();
      return;
    }
    conversation_.useSocket(httpGetFd(http_));
    httpSetTimeout(http_, kWaitSlice, &Connection::goOn, &conversation_);
  }
  ~Connection() {
    if (http_ == nullptr) return;
    conversation_.useSocket(-1);
    httpClose(http_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  http_t* get() const { return http_; }
  const std::string& error() const { return error_; }

 private:
  static int goOn(http_t*, void* conversation) { return static_cast<Conversation*>(conversation)->goesOn() ? 1 : 0; }

  Conversation& conversation_;
  http_t* http_ = nullptr;
  std::string error_;
};

QueueAttributes attributesOf(const cups_dest_t& dest) {
  return queueAttributes(cupsGetOption("printer-state", dest.num_options, dest.options),
                         cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options),
                         cupsGetOption("printer-state-reasons", dest.num_options, dest.options));
}

PrinterState unreachable(PrinterState state, std::string detail) {
  state.condition = PrinterCondition::Unreachable;
  state.detail = std::move(detail);
  return state;
}

PrinterState queryState(Connection& connection, std::string_view queue) {
  PrinterState state;
  state.queue = std::string(queue);
  state.isDefault = queue.empty();
  if (connection.get() == nullptr) return unreachable(std::move(state), connection.error());
  cups_dest_t* dest = cupsGetNamedDest(connection.get(), state.isDefault ? nullptr : state.queue.c_str(), nullptr);
  if (dest == nullptr) {
    const ipp_status_t status = cupsLastError();
    // Asked about a queue it does not have, the scheduler answers "not found"; a failed
    // exchange is another error.
    if (status == IPP_STATUS_OK || status == IPP_STATUS_ERROR_NOT_FOUND) {
      state.condition = PrinterCondition::Unknown;
      return state;
    }
    return unreachable(std::move(state), cupsLastErrorString());
  }
  if (state.isDefault && dest->name != nullptr) state.queue = dest->name;
  state.condition = classify(attributesOf(*dest));
  cupsFreeDests(1, dest);
  return state;
}

std::string jobUri(int jobId) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", jobId);
  return uri;
}

ipp_status_t releaseJob(http_t* http, int jobId) {
  ipp_t* request = ippNewRequest(IPP_OP_RELEASE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, jobUri(jobId).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippDelete(cupsDoRequest(http, request, "/jobs/"));
  return cupsLastError();
}

bool cancelled(ipp_status_t status) {
  // A job that has ended meanwhile, or that the scheduler no longer knows, is gone as well.
  return succeeded(status) || status == IPP_STATUS_ERROR_NOT_POSSIBLE || status == IPP_STATUS_ERROR_NOT_FOUND;
}

class CupsPrinterQueues final : public PrinterQueues {
 public:
  PrinterState read(std::string_view queue, std::chrono::milliseconds limit) override {
    Conversation conversation(Conversation::Clock::now() + limit);
    Connection connection(conversation);
    return queryState(connection, queue);
  }

  Delivery deliver(const Document& document, Conversation& conversation) override {
    Delivery delivery;
    auto given = [&](Delivery::Outcome outcome) {
      delivery.outcome = conversation.abandoned() ? Delivery::Outcome::Abandoned : outcome;
      conversation.advance(DeliveryStage::Done);
      return delivery;
    };
    if (!conversation.advance(DeliveryStage::Querying)) return given(Delivery::Outcome::Abandoned);
    Connection connection(conversation);
    delivery.state = queryState(connection, document.queue);
    if (!acceptsDocuments(delivery.state.condition)) return given(Delivery::Outcome::Refused);
    const std::string& queue = delivery.state.queue;

    // Held until the whole document is there: a job whose conversation is given up before the
    // release never prints.
    cups_option_t* options = nullptr;
    int count = cupsAddOption("job-hold-until", "indefinite", 0, &options);
    for (const auto& [name, value] : document.options) count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
    conversation.setJob(queue, 0);
    if (!conversation.advance(DeliveryStage::Creating)) {
      cupsFreeOptions(count, options);
      return given(Delivery::Outcome::Abandoned);
    }
    const int jobId = cupsCreateJob(connection.get(), queue.c_str(), document.title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (jobId <= 0) {
      delivery.error = cupsLastErrorString();
      return given(Delivery::Outcome::Failed);
    }
    delivery.jobId = jobId;
    conversation.setJob(queue, jobId);

    auto failed = [&](std::string error) {
      delivery.error = std::move(error);
      if (!conversation.abandoned()) cancelHeld(connection, queue, jobId);
      return given(Delivery::Outcome::Failed);
    };
    if (!conversation.advance(DeliveryStage::Sending)) return given(Delivery::Outcome::Abandoned);
    if (cupsStartDocument(connection.get(), queue.c_str(), jobId, document.title.c_str(), document.format.c_str(), 1) !=
        HTTP_STATUS_CONTINUE) {
      return failed(cupsLastErrorString());
    }
    for (std::size_t at = 0; at < document.bytes.size(); at += kWriteChunk) {
      const std::size_t length = std::min(kWriteChunk, document.bytes.size() - at);
      if (!conversation.goesOn()) return given(Delivery::Outcome::Abandoned);
      if (cupsWriteRequestData(connection.get(), document.bytes.data() + at, length) != HTTP_STATUS_CONTINUE) {
        cupsFinishDocument(connection.get(), queue.c_str());
        return failed(cupsLastErrorString());
      }
    }
    if (!succeeded(cupsFinishDocument(connection.get(), queue.c_str()))) return failed(cupsLastErrorString());
    if (!conversation.advance(DeliveryStage::Releasing)) return given(Delivery::Outcome::Abandoned);
    if (!succeeded(releaseJob(connection.get(), jobId))) return failed(cupsLastErrorString());
    return given(Delivery::Outcome::Delivered);
  }

  bool cancel(const AbandonedJob& job, std::chrono::milliseconds limit) override {
    Conversation conversation(Conversation::Clock::now() + limit);
    Connection connection(conversation);
    if (connection.get() == nullptr) return false;
    if (job.jobId > 0) return cancelled(cupsCancelJob2(connection.get(), job.queue.c_str(), job.jobId, 0));
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(connection.get(), &jobs, job.queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
    if (count < 0 || (count == 0 && !succeeded(cupsLastError()))) return false;
    bool gone = true;
    for (int i = 0; i < count; ++i) {
      if (jobs[i].title == nullptr || job.title != jobs[i].title) continue;
      gone = cancelled(cupsCancelJob2(connection.get(), job.queue.c_str(), jobs[i].id, 0)) && gone;
    }
    cupsFreeJobs(count, jobs);
    return gone;
  }

 private:
  // A held job whose document did not arrive: cancelled on the same connection, else on a new one.
  static void cancelHeld(Connection& connection, const std::string& queue, int jobId) {
    if (cancelled(cupsCancelJob2(connection.get(), queue.c_str(), jobId, 0))) return;
    Conversation retry(Conversation::Clock::now() + std::chrono::seconds(2));
    Connection fresh(retry);
    if (fresh.get() != nullptr) cupsCancelJob2(fresh.get(), queue.c_str(), jobId, 0);
  }
};

}  // namespace

std::unique_ptr<PrinterQueues> cupsPrinterQueues() { return std::make_unique<CupsPrinterQueues>(); }

}  // namespace pelmo::host::print
