-- Arguments: session folder, session name, plug-in type (2 LV2, 4 Linux VST2, 7 VST3, 0 none),
-- plug-in ID, 1 to leave the insert active or 0 to switch it off, and the plug-in's parameters
-- to set as INDEX=VALUE[,INDEX=VALUE...] (or -), and the label of a preset to load (or -). One
-- stereo track with 6 s of a sine recorded
-- from the dummy input, the plug-in inserted. Prints the insert's latency.
local dir, name, ptype, id, active, settings, preset = arg[1], arg[2], tonumber (arg[3]), arg[4], arg[5] ~= "0", arg[6] or "-", arg[7] or "-"
dofile (os.getenv ("HOST_CHECK_LUA") .. "/common.lua")
start_engine ("Sine Wave")
assert (create_session (dir, name, 48000), "no session")
local track = Session:new_audio_track (2, 2, nil, 1, "Audio", -1, ARDOUR.TrackMode.Normal, true):front ()
track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record (false)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (6000000)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1000000)
track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
Session:disable_record (false, false)
assert (track:playlist ():region_list ():size () == 1, "nothing recorded")
if ptype ~= 0 then
  local plugin = ARDOUR.LuaAPI.new_plugin (Session, id, ptype, preset == "-" and "" or preset)
  assert (not plugin:isnil (), "plug-in not found: " .. id)
  assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "insert failed")
  if settings ~= "-" then
    for index, value in string.gmatch (settings, "(%d+)=([-%d.]+)") do
      assert (ARDOUR.LuaAPI.set_processor_param (plugin, tonumber (index), tonumber (value)), "cannot set parameter " .. index)
    end
  end
  ARDOUR.LuaAPI.usleep (500000)
  print ("latency " .. plugin:signal_latency ())
  if not active then
    plugin:deactivate ()
  end
  print ("active " .. tostring (plugin:active ()))
end
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("created")
