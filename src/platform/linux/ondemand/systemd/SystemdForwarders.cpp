// The libsystemd functions that the platform's Linux code calls, each
// forwarding to the library loaded on first use (OnDemandLibrary). A program
// linked with these instead of libsystemd loads the library only when a
// command uses the bus. When the library cannot be loaded, each answers as
// libsystemd does on failure: -ENOSYS, nullptr, or nothing.
//
// A program built this way that calls a libsystemd function missing here
// fails to link: add its forwarder below.
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <cstdarg>

#include "platform/linux/ondemand/OnDemandLibrary.h"

namespace {

// A fixed soname, unlike libcrypto's, which is taken from the headers.
constexpr const char* kLibrary = "libsystemd.so.0";

}  // namespace

// The body of a variadic function that hands the arguments after `last` to
// its va_list form `vfunction`, after the named ones.
#define HV_FORWARD_VARIADIC(vfunction, last, ...)       \
  va_list arguments;                                    \
  va_start(arguments, last);                            \
  const int result = vfunction(__VA_ARGS__, arguments); \
  va_end(arguments);                                    \
  return result

extern "C" {

// ---- Bus connections ----

int sd_bus_open_user(sd_bus** ret) { HV_FORWARD(sd_bus_open_user, -ENOSYS, ret); }

int sd_bus_set_close_on_exit(sd_bus* bus, int b) {
  // -ENOSYS follows libsystemd's rule of negative errno answers, so any caller that tests r < 0
  // treats a missing library as a failed call.
  HV_FORWARD(sd_bus_set_close_on_exit, -ENOSYS, bus, b);
}

int sd_bus_attach_event(sd_bus* bus, sd_event* e, int priority) {
  // A negative answer means the bus is not attached to the loop, so no bus events are dispatched
  // through it.
  HV_FORWARD(sd_bus_attach_event, -ENOSYS, bus, e, priority);
}

// Also negative without the library, even though nothing could have been attached.
int sd_bus_detach_event(sd_bus* bus) { HV_FORWARD(sd_bus_detach_event, -ENOSYS, bus); }

int sd_bus_get_unique_name(sd_bus* bus, const char** unique) {
  // On failure *unique is not set, so the caller must not read it.
  HV_FORWARD(sd_bus_get_unique_name, -ENOSYS, bus, unique);
}

// Negative, so a caller's processing loop stops instead of spinning.
int sd_bus_process(sd_bus* bus, sd_bus_message** r) { HV_FORWARD(sd_bus_process, -ENOSYS, bus, r); }

int sd_bus_flush(sd_bus* bus) { HV_FORWARD(sd_bus_flush, -ENOSYS, bus); }

sd_bus* sd_bus_flush_close_unref(sd_bus* bus) {
  // nullptr is what the unref family always answers, which keeps `bus =
  // sd_bus_flush_close_unref(bus)` working with or without the library.
  HV_FORWARD(sd_bus_flush_close_unref, nullptr, bus);
}

int sd_bus_add_filter(sd_bus* bus, sd_bus_slot** slot, sd_bus_message_handler_t callback,
                      void* userdata) {
  // On failure no slot is created, so *slot is not set.
  HV_FORWARD(sd_bus_add_filter, -ENOSYS, bus, slot, callback, userdata);
}

// nullptr, the usual answer of an unref call, lets `slot = sd_bus_slot_unref(slot)` clear the
// caller's pointer.
sd_bus_slot* sd_bus_slot_unref(sd_bus_slot* slot) { HV_FORWARD(sd_bus_slot_unref, nullptr, slot); }

// ---- Calls and sending ----

int sd_bus_call(sd_bus* bus, sd_bus_message* m, uint64_t usec, sd_bus_error* ret_error,
                sd_bus_message** reply) {
  // On failure no reply is produced, so *reply must not be read.
  HV_FORWARD(sd_bus_call, -ENOSYS, bus, m, usec, ret_error, reply);
}

int sd_bus_call_method_async(sd_bus* bus, sd_bus_slot** slot, const char* destination,
                             const char* path, const char* interface, const char* member,
                             sd_bus_message_handler_t callback, void* userdata, const char* types,
                             ...) {
  // Calls this file's own va_list forwarder, not libsystemd directly, so the -ENOSYS fallback
  // comes from there. The list starts after `types`, the last named parameter, and ends only after
  // the call returns, so the v form must finish with the arguments before that point. `types` is
  // passed both as the anchor for va_start and as a named argument.
  HV_FORWARD_VARIADIC(sd_bus_call_method_asyncv, types, bus, slot, destination, path, interface,
                      member, callback, userdata, types);
}

int sd_bus_call_method_asyncv(sd_bus* bus, sd_bus_slot** slot, const char* destination,
                              const char* path, const char* interface, const char* member,
                              sd_bus_message_handler_t callback, void* userdata, const char* types,
                              va_list arguments) {
  // The va_list is handed over as is; this forwarder neither starts nor ends it.
  HV_FORWARD(sd_bus_call_method_asyncv, -ENOSYS, bus, slot, destination, path, interface, member,
             callback, userdata, types, arguments);
}

int sd_bus_call_method(sd_bus* bus, const char* destination, const char* path,
                       const char* interface, const char* member, sd_bus_error* ret_error,
                       sd_bus_message** reply, const char* types, ...) {
  // Same pattern as sd_bus_call_method_async: the arguments after `types` go to the v forwarder
  // below.
  HV_FORWARD_VARIADIC(sd_bus_call_methodv, types, bus, destination, path, interface, member,
                      ret_error, reply, types);
}

int sd_bus_call_methodv(sd_bus* bus, const char* destination, const char* path,
                        const char* interface, const char* member, sd_bus_error* ret_error,
                        sd_bus_message** reply, const char* types, va_list arguments) {
  HV_FORWARD(sd_bus_call_methodv, -ENOSYS, bus, destination, path, interface, member, ret_error,
             reply, types, arguments);
}

int sd_bus_send(sd_bus* bus, sd_bus_message* m, uint64_t* cookie) {
  // On failure nothing is sent, and *cookie is left unset.
  HV_FORWARD(sd_bus_send, -ENOSYS, bus, m, cookie);
}

// ---- Errors ----

void sd_bus_error_free(sd_bus_error* e) { HV_FORWARD_VOID(sd_bus_error_free, e); }

int sd_bus_error_has_name(const sd_bus_error* e, const char* name) {
  // 0 means "not that error" rather than a negative errno, so a missing library reads as no match.
  HV_FORWARD(sd_bus_error_has_name, 0, e, name);
}

// Compares e with each name in a list that ends with nullptr, using this file's
// sd_bus_error_has_name, and stops at the first match. For example, with the list "A", "B",
// nullptr and an error named B, "A" answers 0, "B" answers nonzero, and the loop ends with that
// answer. Without the library every comparison answers 0, so the result is 0.
int sd_bus_error_has_names_sentinel(const sd_bus_error* e, ...) {
  va_list names;
  va_start(names, e);
  // A list that holds only the terminating nullptr answers 0.
  int found = 0;
  // The loop stops either at the terminating nullptr or as soon as a comparison answers nonzero.
  // In both cases no arguments after that point are read.
  for (const char* name = va_arg(names, const char*); name != nullptr && found == 0;
       name = va_arg(names, const char*))
    found = sd_bus_error_has_name(e, name);
  // Runs on every path, because the loop has no early return.
  va_end(names);
  return found;
}

// ---- Messages ----

int sd_bus_message_new_method_call(sd_bus* bus, sd_bus_message** m, const char* destination,
                                   const char* path, const char* interface, const char* member) {
  // On failure no message is created, so *m is not set and there is nothing to unref.
  HV_FORWARD(sd_bus_message_new_method_call, -ENOSYS, bus, m, destination, path, interface, member);
}

int sd_bus_message_new_signal(sd_bus* bus, sd_bus_message** m, const char* path,
                              const char* interface, const char* member) {
  HV_FORWARD(sd_bus_message_new_signal, -ENOSYS, bus, m, path, interface, member);
}

sd_bus_message* sd_bus_message_unref(sd_bus_message* m) {
  // nullptr so that `m = sd_bus_message_unref(m)` clears the caller's pointer.
  HV_FORWARD(sd_bus_message_unref, nullptr, m);
}

int sd_bus_message_set_auto_start(sd_bus_message* m, int b) {
  HV_FORWARD(sd_bus_message_set_auto_start, -ENOSYS, m, b);
}

const char* sd_bus_message_get_sender(sd_bus_message* m) {
  // nullptr means no sender is known.
  HV_FORWARD(sd_bus_message_get_sender, nullptr, m);
}

int sd_bus_message_is_signal(sd_bus_message* m, const char* interface, const char* member) {
  // The answer is negative, not 0, so a caller must tell an error apart from "not this signal".
  HV_FORWARD(sd_bus_message_is_signal, -ENOSYS, m, interface, member);
}

int sd_bus_message_has_signature(sd_bus_message* m, const char* signature) {
  HV_FORWARD(sd_bus_message_has_signature, -ENOSYS, m, signature);
}

int sd_bus_message_append(sd_bus_message* m, const char* types, ...) {
  // The arguments after `types` go through this file's sd_bus_message_appendv forwarder.
  HV_FORWARD_VARIADIC(sd_bus_message_appendv, types, m, types);
}

int sd_bus_message_appendv(sd_bus_message* m, const char* types, va_list arguments) {
  // The va_list is passed on unchanged; starting and ending it is the caller's job.
  HV_FORWARD(sd_bus_message_appendv, -ENOSYS, m, types, arguments);
}

int sd_bus_message_append_basic(sd_bus_message* m, char type, const void* p) {
  HV_FORWARD(sd_bus_message_append_basic, -ENOSYS, m, type, p);
}

int sd_bus_message_append_array(sd_bus_message* m, char type, const void* ptr, size_t size) {
  HV_FORWARD(sd_bus_message_append_array, -ENOSYS, m, type, ptr, size);
}

int sd_bus_message_open_container(sd_bus_message* m, char type, const char* contents) {
  HV_FORWARD(sd_bus_message_open_container, -ENOSYS, m, type, contents);
}

int sd_bus_message_close_container(sd_bus_message* m) {
  HV_FORWARD(sd_bus_message_close_container, -ENOSYS, m);
}

int sd_bus_message_enter_container(sd_bus_message* m, char type, const char* contents) {
  HV_FORWARD(sd_bus_message_enter_container, -ENOSYS, m, type, contents);
}

int sd_bus_message_exit_container(sd_bus_message* m) {
  HV_FORWARD(sd_bus_message_exit_container, -ENOSYS, m);
}

int sd_bus_message_peek_type(sd_bus_message* m, char* type, const char** contents) {
  HV_FORWARD(sd_bus_message_peek_type, -ENOSYS, m, type, contents);
}

int sd_bus_message_read(sd_bus_message* m, const char* types, ...) {
  // Reads through this file's readv forwarder; on failure none of the output pointers in the list
  // are written.
  HV_FORWARD_VARIADIC(sd_bus_message_readv, types, m, types);
}

int sd_bus_message_readv(sd_bus_message* m, const char* types, va_list arguments) {
  HV_FORWARD(sd_bus_message_readv, -ENOSYS, m, types, arguments);
}

int sd_bus_message_read_basic(sd_bus_message* m, char type, void* p) {
  HV_FORWARD(sd_bus_message_read_basic, -ENOSYS, m, type, p);
}

int sd_bus_message_read_array(sd_bus_message* m, char type, const void** ptr, size_t* size) {
  HV_FORWARD(sd_bus_message_read_array, -ENOSYS, m, type, ptr, size);
}

int sd_bus_message_skip(sd_bus_message* m, const char* types) {
  HV_FORWARD(sd_bus_message_skip, -ENOSYS, m, types);
}

int sd_bus_message_at_end(sd_bus_message* m, int complete) {
  // Negative, as opposed to the 0 for "not at end" or the positive answer for "at end", so a read
  // loop must stop on r < 0.
  HV_FORWARD(sd_bus_message_at_end, -ENOSYS, m, complete);
}

int sd_bus_message_rewind(sd_bus_message* m, int complete) {
  HV_FORWARD(sd_bus_message_rewind, -ENOSYS, m, complete);
}

// ---- Event loops ----

int sd_event_new(sd_event** e) { HV_FORWARD(sd_event_new, -ENOSYS, e); }

// nullptr so that `e = sd_event_unref(e)` clears the caller's pointer.
sd_event* sd_event_unref(sd_event* e) { HV_FORWARD(sd_event_unref, nullptr, e); }

// Negative, so a loop that runs the event loop until failure ends at once.
int sd_event_run(sd_event* e, uint64_t usec) { HV_FORWARD(sd_event_run, -ENOSYS, e, usec); }

int sd_event_add_io(sd_event* e, sd_event_source** s, int fd, uint32_t events,
                    sd_event_io_handler_t callback, void* userdata) {
  // On failure no source is created, so *s is not set.
  HV_FORWARD(sd_event_add_io, -ENOSYS, e, s, fd, events, callback, userdata);
}

int sd_event_add_signal(sd_event* e, sd_event_source** s, int sig,
                        sd_event_signal_handler_t callback, void* userdata) {
  HV_FORWARD(sd_event_add_signal, -ENOSYS, e, s, sig, callback, userdata);
}

int sd_event_add_time(sd_event* e, sd_event_source** s, clockid_t clock, uint64_t usec,
                      uint64_t accuracy, sd_event_time_handler_t callback, void* userdata) {
  // On failure no timer source is created, so the callback never fires.
  HV_FORWARD(sd_event_add_time, -ENOSYS, e, s, clock, usec, accuracy, callback, userdata);
}

int sd_event_add_time_relative(sd_event* e, sd_event_source** s, clockid_t clock, uint64_t usec,
                               uint64_t accuracy, sd_event_time_handler_t callback,
                               void* userdata) {
  // As with sd_event_add_time, *s is not set on failure.
  HV_FORWARD(sd_event_add_time_relative, -ENOSYS, e, s, clock, usec, accuracy, callback, userdata);
}

int sd_event_source_set_enabled(sd_event_source* s, int enabled) {
  HV_FORWARD(sd_event_source_set_enabled, -ENOSYS, s, enabled);
}

int sd_event_source_set_io_fd_own(sd_event_source* s, int own) {
  HV_FORWARD(sd_event_source_set_io_fd_own, -ENOSYS, s, own);
}

int sd_event_source_set_priority(sd_event_source* s, int64_t priority) {
  HV_FORWARD(sd_event_source_set_priority, -ENOSYS, s, priority);
}

int sd_event_source_set_time(sd_event_source* s, uint64_t usec) {
  HV_FORWARD(sd_event_source_set_time, -ENOSYS, s, usec);
}

sd_event_source* sd_event_source_disable_unref(sd_event_source* s) {
  // nullptr so that the caller can clear its pointer in the same statement.
  HV_FORWARD(sd_event_source_disable_unref, nullptr, s);
}

}  // extern "C"
