-- Arguments: session folder, session name, plug-in type (2 LV2, 4 Linux VST2, 7 VST3, 0 none),
-- plug-in ID. One stereo track with 3 s recorded from the dummy input, the plug-in inserted.
local dir, name, ptype, id = arg[1], arg[2], tonumber (arg[3]), arg[4]
dofile (os.getenv ("HOST_CHECK_LUA") .. "/common.lua")
start_engine ()
assert (create_session (dir, name, 48000), "no session")
local track = Session:new_audio_track (2, 2, nil, 1, "Audio", -1, ARDOUR.TrackMode.Normal, true):front ()
track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record (false)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (3000000)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1000000)
track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
Session:disable_record (false, false)
assert (track:playlist ():region_list ():size () == 1, "nothing recorded")
if ptype ~= 0 then
  local plugin = ARDOUR.LuaAPI.new_plugin (Session, id, ptype, "")
  assert (not plugin:isnil (), "plug-in not found: " .. id)
  assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "insert failed")
end
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("created")
