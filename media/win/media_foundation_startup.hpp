#pragma once
// Media Foundation's start, shared by the host's encoder and every viewer's decoder.

namespace ovwin {

// Any thread; does its work once per process, on the first caller's thread: COM in the
// multithreaded apartment, then Media Foundation without its socket layer. There is no
// matching shutdown. Throws std::runtime_error: kNoMediaFoundationText when the system has
// no Media Foundation, "MFStartup failed (...)" when it cannot start; a later call tries
// again.
void MediaFoundationStartup();

}  // namespace ovwin
