# One fuzz target per reader of outside data: targets/<name>.cpp and the libraries it reads
# through. scripts/fuzz runs them by these names.
set(_f vantrel_formats)
foreach(name
    pe_image pe_resources icons icon_image stage_tables scene_tables stack_tables stack_code
    result_camera record_steps exe_strings rom2 sound_members dc_tbl_rom dc_cg1_rom route
    track_cursor parts part_block texture_rom replay_file sheets disc_probe iso9660 cabinet
    inflate inflate_capped qoi mpeg_ps mpeg_video movie mp2 adx text_decode parse_number
    cg_art tbl_rom pvr_texture dreamcast_map dreamcast_exe dreamcast_convert hud_tables)
  vantrel_fuzz_target(${name} ${_f})
endforeach()
foreach(name rule_tables bonus_tables drive_tables navigator_tables)
  vantrel_fuzz_target(${name} vantrel_fuzz_engine_tables)
endforeach()
foreach(name sound_tables sound_bank stage_sound)
  vantrel_fuzz_target(${name} vantrel_audio)
endforeach()
vantrel_fuzz_target(packed_rgba vantrel_fuzz_packed_rgba)
vantrel_fuzz_target(world_textures vantrel_fuzz_world)
vantrel_fuzz_target(manifest vantrel_game)
vantrel_fuzz_target(import_cabinet vantrel_game)
vantrel_fuzz_target(combo_file vantrel_game)
vantrel_fuzz_target(pad_files vantrel_game)
vantrel_fuzz_target(front_tables vantrel_game)
vantrel_fuzz_target(font vantrel_fuzz_fonts)
vantrel_fuzz_target(pe_report vantrel_fuzz_pe_report)
vantrel_fuzz_target(png_pack vantrel_fuzz_png_pack)
vantrel_fuzz_target(slot_layouts vantrel_fuzz_slot_layouts)
vantrel_fuzz_target(save_file vantrel_game)
vantrel_fuzz_target(config_data_dir vantrel_game)
vantrel_fuzz_target(config_file vantrel_game)
vantrel_fuzz_target(catalogue vantrel_game)
vantrel_fuzz_target(oracle_trace vantrel_fuzz_oracle_trace)
vantrel_fuzz_target(frame_trace vantrel_fuzz_frame_trace)
vantrel_fuzz_target(text_audit vantrel_fuzz_text_audit)
vantrel_fuzz_target(texture_pack_tiles vantrel_fuzz_page_tiles)
