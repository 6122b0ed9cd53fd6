// muxjob: the Multiplexer tool's job over elementary files, as its dialog
// drives it: inputs, PIDs, estimates and checks, then the run.
#include <cstdio>
#include <string>
#include <vector>

#include "devtool/command.h"
#include "devtool/input.h"
#include "mux/muxjob.h"

// The MUXer is driven in a fixed order: the flags before any input is added, then the inputs, then
// the PIDs and offset, then the estimates and checks, and the run last.
static int run_muxjob(int argc, char** argv) {
  long long format = 0, pmt = 0, video = 0, audio = 0, offset = 0;
  bool have_offset = false;
  int svcd = 0, vbr = 0, minimize = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // One pointer picks the numeric option's target. have_offset lets an explicit --offset 0 still
    // reach the MUXer, while a zero PID means "keep the MUXer's own".
    long long* value = a == "--format" ? &format : a == "--pmt-pid" ? &pmt : a == "--video-pid" ? &video
                     : a == "--audio-pid" ? &audio : a == "--offset" ? &offset : nullptr;
    if (value && i + 1 < argc) {
      if (!dev_parse_int(argv[++i], value)) return dev_usage("muxjob", "%s '%s' is not a number", a.c_str(), argv[i]);
      if (value == &offset) have_offset = true;
    } else if (a == "--svcd") {
      svcd = 1;
    } else if (a == "--vbr") {
      vbr = 1;
    } else if (a == "--minimize") {
      minimize = 1;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return dev_usage("muxjob", "unknown option '%s'", a.c_str());
    } else {
      files.push_back(argv[i]);
    }
  }
  // --format has no default; values below 1 are refused before the facade is made.
  if (format < 1) return dev_usage("muxjob", "--format N is required");
  if (files.size() < 2) return dev_usage("muxjob", "an output and at least one input are needed");
  // The facade is destroyed at the end; no return lies between here and destroy.
  MUXerFacade* facade = MUXerFacade::create();
  MUXer& m = *facade->muxer();
  m.set_vbr(vbr);
  m.set_svcd(svcd);
  m.set_minimize_size(minimize);
  // files[0] is the output. A refused input is reported and skipped, and the job goes on with the
  // rest. k is the index of the input just added.
  for (size_t i = 1; i < files.size(); ++i) {
    if (!m.add_es(files[i], 0, 0)) {
      std::printf("refused file=%s\n", files[i]);
      continue;
    }
    const int k = m.count() - 1;
    std::printf("input file=%s kind=%d id=0x%02X pid=%d\n", files[i], mux_input_code(m.naming_kind(k)), m.input(k).stream_id,
                m.input(k).pid);
  }
  // PIDs and offset are set only after the inputs are added.
  if (pmt) m.set_pmt_pid(int(pmt));
  if (video) m.set_video_pid(int(video));
  if (audio) m.set_audio_pid(int(audio));
  if (have_offset) m.set_audio_offset(offset, nullptr);
  // Only sizes[1] to sizes[4] are filled in for printing; sizes[0] is never printed.
  double sizes[5];
  m.estimate_sizes(sizes);
  for (int f = 1; f <= 4; ++f) std::printf("estimate format=%d bytes=%.0f\n", f, sizes[f]);
  std::printf("compliant vcd=%d svcd=%d\n", m.is_vcd_compliant(), m.is_svcd_compliant());
  // The PIDs are printed as the MUXer kept them after the settings above.
  std::printf("pids pmt=%d video=%d audio=%d\n", m.pmt_pid(), m.video_pid(), m.audio_pid());
  JobControl control;
  const double bytes = m.run(files[0], int(format), &control);
  const int result = int(control.result());
  // Same verdict as mux: a stop outranks failure, and no bytes or a failed result means failed.
  const char* state = result == kMuxStopped ? "stopped" : (bytes <= 0 || result == kMuxFailed) ? "failed" : "done";
  std::printf("muxjob format=%lld type=%d result=%d bytes=%.0f status=%s\n", format,
              stream_kind_code(MUXer::mux_type_of_format(int(format))), result, bytes, state);
  MUXerFacade::destroy(facade);
  if (std::string(state) != "failed") return 0;
  const std::string why = control.message();
  return dev_fail("muxjob: <%s>: %s", files[0], why.empty() ? "nothing was written" : why.c_str());
}

TAMSEL_DEV_COMMAND(muxjob,
                   "OUT --format N [--svcd] [--vbr] [--minimize] [--pmt-pid N] [--video-pid N] [--audio-pid N] "
                   "[--offset MS] IN...",
                   "run the Multiplexer tool's job over elementary streams", run_muxjob);
