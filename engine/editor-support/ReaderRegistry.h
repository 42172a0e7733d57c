#pragma once

namespace studio {

/// Registers every node and widget reader of the folder with the object factory under
/// its class name + "Reader". The factory keeps the first entry of a name, so repeated
/// calls change nothing. Called by the loader's and the converter's constructors.
void registerReaders();

}  // namespace studio
