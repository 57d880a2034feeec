-- Shared by the Ardour host check's scripts: the dummy backend at 48 kHz, 1024 frames, its
-- input the named test signal (silence by default).
function start_engine (device)
  local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
  assert (backend, "no dummy backend")
  backend:set_device_name (device or "Silence")
  backend:set_sample_rate (48000)
  backend:set_buffer_size (1024)
  assert (AudioEngine:start (false) == 0, "the engine did not start")
end
