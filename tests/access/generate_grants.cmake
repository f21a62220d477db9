# cmake -DGRANTS_MODULE=... -DJSON_FILE=... -DCOMMANDS_FILE=... -DOUT_FILE=... -P generate_grants.cmake
include(${GRANTS_MODULE})
pelmo_generate_deployment_grants(${JSON_FILE} ${COMMANDS_FILE} ${OUT_FILE})
