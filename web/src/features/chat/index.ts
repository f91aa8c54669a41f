// What the other features use from the chat. The chat screen itself loads lazily by its own path.
export { parse_stream_event } from "./engine/events";
