/*
 * The HTTP(S) range reader over libcurl. One multi handle and a few easy handles per reader,
 * kept for its life, so that connections are reused from request to request; a batch of ranges
 * runs on up to HTTP_CONNECTIONS connections at once, one batch at a time (a mutex: the curl
 * handles are not for several threads).
 *
 * Every answer is checked before its bytes are kept: 206 with a Content-Range that starts where
 * asked and a body of exactly the asked length. A 200 to a range request is refused at its first
 * body bytes (a server that ignores ranges would otherwise send the whole file); 5xx answers,
 * dropped connections, short bodies and timeouts are tried again after a growing pause; any other
 * status is an error that names it. Messages show the URL without credentials or query.
 */
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "remote/range_reader.h"
#include "status/error_status.h"
#include "vexil/version.h"

namespace {

constexpr size_t HTTP_CONNECTIONS = 8;   // parallel requests of one batch
constexpr long FIRST_PAUSE_MS = 100;     // before the first retry; doubled for each next one
constexpr long LONGEST_PAUSE_MS = 2000;  // ... up to this
constexpr size_t VALIDATOR_CHARS = 128;  // of an ETag kept to notice a changed file

/* The setting in environment variable name, in seconds, as milliseconds; fallback when unset or
 * not a positive number. */
long setting_ms(const char* name, double fallback_seconds) {
  const char* text = getenv(name);
  double seconds = fallback_seconds;
  if (text != nullptr) {
    char* end = nullptr;
    const double v = strtod(text, &end);
    if (end != text && v > 0 && v < 86400) seconds = v;
  }
  return static_cast<long>(seconds * 1000);
}

long setting_count(const char* name, long fallback) {
  const char* text = getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  return end != text && v >= 0 && v <= 20 ? v : fallback;
}

/* One request for one range, and what its answer said. */
struct transfer {
  byte_range range;
  bool open_ended;       // the first request: any length up to range.length, whatever the file holds
  size_t got;            // body bytes kept
  long status;           // HTTP status
  CURLcode result;       // curl's outcome
  bool refused_body;     // the body was not for us: a wrong status, Content-Range or length
  bool ignored_range;    // a 200 to a range request
  bool wrong_place;      // Content-Range does not start at range.offset, or the body is too long
  uint64_t total;        // the file's size from Content-Range (0 when not given)
  uint64_t first, last;  // the range Content-Range names
  bool has_range;        // Content-Range was given
  bool checked;          // the status was looked at, at the first body bytes
  CURL* easy;            // the handle that runs it
  char validator[VALIDATOR_CHARS];
};

bool starts_with_field(const char* line, size_t n, const char* field) {
  const size_t k = strlen(field);
  return n > k && strncasecmp(line, field, k) == 0;
}

size_t on_header(char* buffer, size_t size, size_t count, void* user) {
  transfer* t = static_cast<transfer*>(user);
  const size_t n = size * count;
  if (n >= 5 && strncmp(buffer, "HTTP/", 5) == 0) {  // a new answer (after a redirect): forget the last
    t->has_range = false;
    t->validator[0] = '\0';
    return n;
  }
  std::string line(buffer, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
  if (starts_with_field(line.c_str(), line.size(), "content-range:")) {
    unsigned long long a = 0, b = 0, total = 0;
    const char* value = line.c_str() + strlen("content-range:");
    while (*value == ' ') value++;
    if (sscanf(value, "bytes %llu-%llu/%llu", &a, &b, &total) == 3 && a <= b) {
      t->has_range = true;
      t->first = a;
      t->last = b;
      t->total = total;
    }
  } else if (starts_with_field(line.c_str(), line.size(), "etag:")) {
    const char* value = line.c_str() + strlen("etag:");
    while (*value == ' ') value++;
    snprintf(t->validator, sizeof t->validator, "%s", value);
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  transfer* t = static_cast<transfer*>(user);
  const size_t n = size * count;
  if (!t->checked) {
    // The status is known once the body starts: refuse a body that is not our range before
    // taking any of it (returning less than n ends the transfer).
    t->checked = true;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) t->ignored_range = true;
    if (status == 206 && (!t->has_range || t->first != t->range.offset)) t->wrong_place = true;
    t->refused_body = status != 206 || t->wrong_place;
  }
  if (t->refused_body) return 0;
  if (t->got + n > t->range.length) {
    t->wrong_place = true;
    return 0;
  }
  memcpy(t->range.out + t->got, data, n);
  t->got += n;
  return n;
}

class http_reader : public range_reader {
 public:
  explicit http_reader(const char* url) : url_(url) {
    char shown[512];
    url_for_messages(url, shown, sizeof shown);
    shown_ = shown;
    connect_ms_ = setting_ms("VEXIL_HTTP_CONNECT_TIMEOUT", 10);
    timeout_ms_ = setting_ms("VEXIL_HTTP_TIMEOUT", 30);
    retries_ = setting_count("VEXIL_HTTP_RETRIES", 3);
  }
  ~http_reader() override {
    for (CURL* easy : easy_) {
      if (easy != nullptr) curl_easy_cleanup(easy);
    }
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  /* The curl handles and the first request. @return VEXIL_OK or a status after set_error. */
  int start(vexil_error* error) {
    multi_ = curl_multi_init();
    for (CURL*& easy : easy_) easy = curl_easy_init();
    if (multi_ == nullptr || std::any_of(easy_.begin(), easy_.end(), [](CURL* e) { return e == nullptr; })) {
      return set_error(error, VEXIL_ERROR_MEMORY, "cannot set up the HTTP client for %s", shown_.c_str());
    }
    first_.resize(HTTP_FIRST_BYTES);
    transfer t = new_transfer(byte_range{0, HTTP_FIRST_BYTES, first_.data()});
    t.open_ended = true;
    std::vector<transfer> batch{t};
    const int status = run_with_retries(batch, error);
    if (status != VEXIL_OK) return status;
    if (!batch[0].has_range || batch[0].total == 0) {
      return set_error(error, VEXIL_ERROR_LOAD, "%s gave no file size (no Content-Range in its answer)",
                       shown_.c_str());
    }
    size_ = batch[0].total;
    first_.resize(batch[0].got);
    head_ = first_.data();
    head_length_ = first_.size();
    snprintf(validator_, sizeof validator_, "%s", batch[0].validator);
    return VEXIL_OK;
  }

  int read(const byte_range* ranges, size_t count, vexil_error* error) override {
    std::vector<transfer> batch;
    batch.reserve(count);
    for (size_t i = 0; i < count; i++) batch.push_back(new_transfer(ranges[i]));
    const std::lock_guard<std::mutex> hold(lock_);
    return run_with_retries(batch, error);
  }

  const char* name() const override { return shown_.c_str(); }
  reader_counts counts() const override { return reader_counts{requests_.load(), bytes_.load()}; }

 private:
  transfer new_transfer(const byte_range& range) const {
    transfer t;
    memset(&t, 0, sizeof t);
    t.range = range;
    return t;
  }

  /* Runs batch, then what failed for a reason worth another try, after a pause, up to retries_
   * times. @return VEXIL_OK when every range came whole, else the first failure's status. */
  int run_with_retries(std::vector<transfer>& batch, vexil_error* error) {
    std::vector<transfer*> pending;
    for (transfer& t : batch) pending.push_back(&t);
    long pause = FIRST_PAUSE_MS;
    for (long attempt = 0;; attempt++) {
      run_batch(pending);
      std::vector<transfer*> again;
      for (transfer* t : pending) {
        const int verdict = judge(*t);
        if (verdict == VERDICT_DONE) continue;
        if (verdict == VERDICT_FATAL || attempt >= retries_) return report(*t, attempt + 1, error);
        t->got = 0;
        t->status = 0;
        t->refused_body = t->ignored_range = t->wrong_place = t->has_range = t->checked = false;
        again.push_back(t);
      }
      if (again.empty()) return VEXIL_OK;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      pause = std::min(pause * 2, LONGEST_PAUSE_MS);
      pending.swap(again);
    }
  }

  enum { VERDICT_DONE, VERDICT_RETRY, VERDICT_FATAL };

  int judge(const transfer& t) const {
    if (t.ignored_range || t.wrong_place) return VERDICT_FATAL;
    if (t.status >= 500) return VERDICT_RETRY;
    if (t.status != 0 && t.status != 206) return VERDICT_FATAL;
    if (validator_[0] != '\0' && t.validator[0] != '\0' && strcmp(validator_, t.validator) != 0) return VERDICT_FATAL;
    switch (t.result) {
      case CURLE_OK:
        break;
      case CURLE_OPERATION_TIMEDOUT:
      case CURLE_COULDNT_CONNECT:
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        return VERDICT_RETRY;
      default:
        return VERDICT_FATAL;
    }
    if (!t.has_range) return VERDICT_FATAL;
    const bool whole = t.open_ended ? t.got == t.last - t.first + 1 : t.got == t.range.length;
    return whole ? VERDICT_DONE : VERDICT_RETRY;
  }

  int report(const transfer& t, long attempts, vexil_error* error) const {
    char tries[48] = "";
    if (attempts > 1) snprintf(tries, sizeof tries, " (after %ld attempts)", attempts);
    if (t.ignored_range) {
      return set_error(error, VEXIL_ERROR_LOAD,
                       "%s does not answer range requests (HTTP status 200 for a range): refusing to download it whole",
                       shown_.c_str());
    }
    if (t.wrong_place) {
      return set_error(error, VEXIL_ERROR_LOAD, "%s answered with other bytes than those asked for", shown_.c_str());
    }
    if (validator_[0] != '\0' && t.validator[0] != '\0' && strcmp(validator_, t.validator) != 0) {
      return set_error(error, VEXIL_ERROR_LOAD, "%s changed on the server since it was opened", shown_.c_str());
    }
    if (t.status == 404 || t.status == 410) {
      return set_error(error, VEXIL_ERROR_LOAD, "%s does not exist (HTTP status %ld)", shown_.c_str(), t.status);
    }
    if (t.status != 0 && t.status != 206) {
      return set_error(error, VEXIL_ERROR_LOAD, "cannot read %s: HTTP status %ld%s", shown_.c_str(), t.status, tries);
    }
    if (t.result != CURLE_OK) {
      return set_error(error, VEXIL_ERROR_LOAD, "cannot read %s: %s%s", shown_.c_str(), curl_easy_strerror(t.result),
                       tries);
    }
    return set_error(error, VEXIL_ERROR_LOAD, "cannot read %s: a short answer (%zu of %zu bytes)%s", shown_.c_str(),
                     t.got, t.range.length, tries);
  }

  /* Sets easy up for t. */
  void prepare(CURL* easy, transfer* t) const {
    curl_easy_reset(easy);
    t->easy = easy;
    char range[64];
    snprintf(range, sizeof range, "%llu-%llu", static_cast<unsigned long long>(t->range.offset),
             static_cast<unsigned long long>(t->range.offset + t->range.length - 1));
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_RANGE, range);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms_);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms_);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "vexil/" VEXIL_VERSION_STRING);
  }

  /* Runs every transfer of batch once, HTTP_CONNECTIONS at a time. */
  void run_batch(const std::vector<transfer*>& batch) {
    size_t next = 0, active = 0;
    std::vector<bool> busy(HTTP_CONNECTIONS, false);
    while (next < batch.size() || active > 0) {
      for (size_t slot = 0; slot < HTTP_CONNECTIONS && next < batch.size(); slot++) {
        if (busy[slot]) continue;
        prepare(easy_[slot], batch[next]);
        curl_multi_add_handle(multi_, easy_[slot]);
        busy[slot] = true;
        active++;
        next++;
        requests_++;
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        transfer* t = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        t->result = message->data.result;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        t->status = status;
        bytes_ += t->got;
        curl_multi_remove_handle(multi_, easy);
        for (size_t slot = 0; slot < HTTP_CONNECTIONS; slot++) {
          if (easy_[slot] == easy) busy[slot] = false;
        }
        active--;
      }
      if (active > 0) curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
  }

  std::string url_, shown_;
  long connect_ms_, timeout_ms_, retries_;
  CURLM* multi_ = nullptr;
  std::vector<CURL*> easy_ = std::vector<CURL*>(HTTP_CONNECTIONS, nullptr);
  std::vector<uint8_t> first_;
  char validator_[VALIDATOR_CHARS] = "";
  std::mutex lock_;
  std::atomic<uint64_t> requests_{0}, bytes_{0};
};

std::once_flag curl_ready;

}  // namespace

bool is_http_url(const char* path) {
  return path != nullptr && (strncasecmp(path, "http://", 7) == 0 || strncasecmp(path, "https://", 8) == 0);
}

void url_for_messages(const char* url, char* shown, size_t size) {
  std::string text(url);
  const size_t cut = text.find_first_of("?#");
  if (cut != std::string::npos) text.resize(cut);
  const size_t scheme = text.find("://");
  const size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t slash = text.find('/', host);
  const size_t at = text.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at != std::string::npos && at >= host) text.erase(host, at + 1 - host);
  snprintf(shown, size, "%s", text.c_str());
}

int open_http_reader(const char* url, range_reader** out, vexil_error* error) {
  *out = nullptr;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  http_reader* r = new (std::nothrow) http_reader(url);
  if (r == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  const int status = r->start(error);
  if (status != VEXIL_OK) {
    delete r;
    return status;
  }
  *out = r;
  return VEXIL_OK;
}
