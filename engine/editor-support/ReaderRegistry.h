#pragma once

namespace studio {

/// Registers every node and widget reader of the folder with the object factory under
/// its class name + "Reader", then runs the registrations that libraries above this one
/// added (the armature reader, the sound nodes' reader). The factory keeps the first entry
/// of a name, so repeated calls change nothing. Called by the loader's constructor and by
/// the layout build tool before it converts.
void registerReaders();

/// Adds a registration that every later registerReaders runs (once per call). Libraries
/// whose readers the loader cannot name add theirs when they are loaded; adding the same
/// function again changes nothing. Main thread (or static initialisation).
void addReaderRegistration(void (*registration)());

}  // namespace studio
