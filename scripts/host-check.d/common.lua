-- Shared by the Ardour host check's scripts: the dummy backend at 48 kHz, 1024 frames.
function start_engine ()
  local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
  assert (backend, "no dummy backend")
  backend:set_device_name ("Silence")
  backend:set_sample_rate (48000)
  backend:set_buffer_size (1024)
  assert (AudioEngine:start (false) == 0, "the engine did not start")
end
