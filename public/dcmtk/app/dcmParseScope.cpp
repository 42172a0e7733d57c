#include "public/dcmtk/app/dcmParseScope.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcobject.h"

namespace dcmSDK {
namespace {

// Scopes take tickets and are let in in ticket order: the next one joins the scopes in
// progress when they are of its kind, otherwise it waits until they are all done.
struct ParseGate {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t nextTicket = 0;
  uint64_t admitted = 0;  // tickets let in so far
  int active = 0;         // scopes in progress, all of `kind`
  dcmParseScope::Kind kind = dcmParseScope::Strict;
  OFBool ignoreErrors = OFFalse;  // the options as they were before the tolerant scopes
  OFBool acceptImplicit = OFFalse;
};

// Scopes this thread holds (all of one kind): a nested one of that kind joins them.
thread_local int heldHere = 0;

ParseGate& parseGate() {
  static ParseGate* g = new ParseGate;  // never destroyed: scopes may run at exit
  return *g;
}

}  // namespace

dcmParseScope::dcmParseScope(Kind kind) : kind_(kind) {
  ParseGate& g = parseGate();
  std::unique_lock<std::mutex> lock(g.mutex);
  if (heldHere > 0 && g.kind == kind) {
    ++heldHere;
    ++g.active;
    return;
  }
  const uint64_t ticket = g.nextTicket++;
  g.changed.wait(lock,
                 [&] { return ticket == g.admitted && (g.active == 0 || g.kind == kind); });
  if (g.active == 0) {
    g.kind = kind;
    if (kind == Tolerant) {
      g.ignoreErrors = dcmIgnoreParsingErrors.get();
      g.acceptImplicit = dcmAcceptUnexpectedImplicitEncoding.get();
      dcmIgnoreParsingErrors.set(OFTrue);
      dcmAcceptUnexpectedImplicitEncoding.set(OFTrue);
    }
  }
  ++g.active;
  ++g.admitted;
  ++heldHere;
  g.changed.notify_all();
}

dcmParseScope::~dcmParseScope() {
  ParseGate& g = parseGate();
  std::lock_guard<std::mutex> lock(g.mutex);
  --heldHere;
  if (--g.active > 0) return;
  if (kind_ == Tolerant) {
    dcmIgnoreParsingErrors.set(g.ignoreErrors);
    dcmAcceptUnexpectedImplicitEncoding.set(g.acceptImplicit);
  }
  g.changed.notify_all();
}

}  // namespace dcmSDK
