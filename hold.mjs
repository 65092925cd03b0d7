const ws = new WebSocket('ws://127.0.0.1:50935/live');
ws.onmessage = (e) => console.log('msg', String(e.data).slice(0, 60));
ws.onclose = (e) => { console.log('closed', e.code); process.exit(0); };
setTimeout(() => { console.log('still open after 10 s'); process.exit(1); }, 10000);
