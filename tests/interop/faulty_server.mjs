// A WebSocket server that misbehaves on purpose, for the sync client's fault tests. It listens
// on 127.0.0.1:$PORT; MODE picks the fault, applied to the client's join:
//   silent   never answers
//   garbage  answers with bytes that are not CBOR
//   text     answers with a text frame
//   cut      starts a binary frame of 4096 bytes, sends 10 of them and drops the connection
import { WebSocketServer } from "ws"

const mode = process.env.MODE
const server = new WebSocketServer({ host: "127.0.0.1", port: Number(process.env.PORT) })
server.on("connection", (socket) => {
  socket.on("message", () => {
    if (mode === "garbage") socket.send(Buffer.from([0xff, 0xff, 0xff]))
    else if (mode === "text") socket.send("hello")
    else if (mode === "cut") {
      socket._socket.write(Buffer.concat([Buffer.from([0x82, 0x7e, 0x10, 0x00]), Buffer.alloc(10)]))
      socket._socket.destroy()
    }
  })
})
