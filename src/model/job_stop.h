#pragma once
// The request that every running job stop: the application makes it when it quits (its
// main window closed, or Quit). A long job asks at each of its progress steps and ends at
// the first that answers true, removing what it had not finished (a file half written, a
// temporary file); what it had finished stays. The carver hears it through the progress
// model's stop flag, as it hears its Stop button. One request for the process; any
// thread, never a hop to the main thread (which may be waiting for the job to end).
namespace velmor {

// Asks every running job to stop (true), or lets jobs run again (false: an application
// that starts).
void setJobStopRequested(bool requested);
bool jobStopRequested();

} // namespace velmor
