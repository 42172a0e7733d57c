#pragma once

// The cipher routines: enc, genrsa, rsa, rsautl and dgst as in-process commands.
//
// Each takes an argument count and vector as a command's main function does (argument 0
// is the command name), works on the files named in its arguments, writes diagnostics to
// the standard error stream and returns 0 on success, non-zero on failure (dgst: the
// number of input files it could not open). No path ends the process, and no path reads
// a terminal: a pass phrase that is needed but not given fails the run.
//
// Differences from the classic commands: "-engine" is accepted and no engine is used;
// genrsa and rsa create private-key files with mode 0600; dgst writes "NAME=hexdigits"
// with no line end. The library's legacy algorithms (single DES among them) are loaded
// beside its default ones at the first run, as the classic commands had them all.
//
// Threads: any thread; runs are serialised on one process-wide mutex, so a run waits for
// the one in progress. The vector's strings may be overwritten (enc zeroes the pass
// phrase after use); the caller keeps ownership.
int openssl_enc_main(int argc, char** argv);
int openssl_genrsa_main(int argc, char** argv);
int openssl_rsa_main(int argc, char** argv);
int openssl_rsautl_main(int argc, char** argv);
int openssl_dgst_main(int argc, char** argv);
